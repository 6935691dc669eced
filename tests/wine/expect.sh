# Sourced by the wine tests, with $wine and $cli set.
# expect WHAT STATUS TEXT COMMAND...: the command's status and a line of its output; a
# mismatch prints "FAILED: " and sets failed.
failed=0
expect() {
  local what=$1 status=$2 text=$3; shift 3
  local out rc=0
  out=$("$wine" "$cli" "$@" 2>&1) || rc=$?
  if [ "$rc" -eq "$status" ] && grep -qF -- "$text" <<<"$out"; then
    echo "ok: $what"
  else
    echo "FAILED: $what: status $rc (expected $status), output:"; echo "$out"; failed=1
  fi
}
