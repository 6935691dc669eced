#include "cli/store_support.h"

#ifdef TARVO_HAVE_SQLITE
#include "store/reading_store.h"
#endif

std::string store_version_note() {
#ifdef TARVO_HAVE_SQLITE
    return std::string(" (SQLite ") + store_sqlite_version() + ")";
#else
    return "";
#endif
}

bool store_available(std::ostream& err, const char* what) {
#ifdef TARVO_HAVE_SQLITE
    (void)err;
    (void)what;
    return true;
#else
    err << "tarvo-cli: this build has no SQLite: " << what << " is not available in it\n";
    return false;
#endif
}

bool store_can_write(const std::string& path, std::ostream& err) {
#ifdef TARVO_HAVE_SQLITE
    std::string error;
    ReadingStore* store = store_open_for_writing(path.c_str(), error);
    if (!store) err << "tarvo-cli: " << path << ": " << error << '\n';
    store_close(store);
    return store != nullptr;
#else
    (void)path;
    return store_available(err, "--sqlite");
#endif
}
