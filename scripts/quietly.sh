# Sourced by the scripts: quietly CMD... runs a step with its output kept aside and
# shows that output only when the step fails, so a failed build says why.
quietly() {
  local log status=0
  log=$(mktemp "${TMPDIR:-/tmp}/varnotte-step.XXXXXX")
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "failed ($status): $*" >&2
  fi
  rm -f "$log"
  return "$status"
}
