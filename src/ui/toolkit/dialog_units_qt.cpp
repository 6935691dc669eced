// Dialog units and template fonts.
#include <QFontDatabase>
#include <QFontMetrics>

#include "ui/toolkit/qt_internal.h"

namespace toolkit::qt {

namespace {

// "Microsoft Sans Serif" and "MS Sans Serif" are not found on Linux. DejaVu Sans (package
// fonts-dejavu-core) is a little wider per character; at 8 points the texts still fit the
// controls laid out in dialog units, which grow with the font.
constexpr const char* kFallbackFamily = "DejaVu Sans";

// The average character width of the 8-point dialog font that pixel figures (list column
// widths) were chosen for.
constexpr int kReferenceAverageWidth = 6;

int mul_div(int a, int b, int c) {
    long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

}  // namespace

BaseUnits base_units(const QFont& font) {
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(width / 26 + 1) / 2, metrics.height()};
}

QRect dialog_rect(BaseUnits units, int x, int y, int w, int h) {
    return QRect(mul_div(x, units.x, 4), mul_div(y, units.y, 8), mul_div(w, units.x, 4),
                 mul_div(h, units.y, 8));
}

int scaled_pixels(const QFont& font, int pixels) {
    return mul_div(pixels, base_units(font).x, kReferenceAverageWidth);
}

QFont font_for_family(const char* family) {
    QString name = QString::fromUtf8(family);
    if (!QFontDatabase::hasFamily(name)) name = QString::fromUtf8(kFallbackFamily);
    return QFont(name);
}

QFont template_font(const char* family, int points) {
    QFont font = font_for_family(family);
    font.setPointSize(points);
    return font;
}

}  // namespace toolkit::qt
