# Sourced by the guest builds: require_guest_tools NAME stops the build NAME when a tool of its
# `tools` table (tool -> the Debian package that brings it) is missing, naming those and the
# entries already in `missing`.
require_guest_tools() {
  local tool
  for tool in "${!tools[@]}"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool (package ${tools[$tool]})")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$1: missing tools: ${missing[*]}; run scripts/setup-guest.sh" >&2
    exit 1
  fi
}
