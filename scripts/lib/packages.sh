# Sourced by the scripts that install what they need from Debian.
#
# ensure_packages TAG PACKAGE...
#   Installs those of PACKAGE... that are not installed, saying which on
#   standard error as "TAG: installing ...". Nothing runs when all are
#   there; otherwise one apt-get update, then one install of the missing
#   ones. A PACKAGE named NAME:ARCH of an architecture dpkg does not know
#   yet adds that architecture first (multiarch). Not root: through sudo.
ensure_packages() {
  local tag="$1" p arch
  shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "$tag: installing ${missing[*]}" >&2

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  local native
  native="$(dpkg --print-architecture)"
  for p in "${missing[@]}"; do
    [[ "$p" == *:* ]] || continue
    arch="${p##*:}"
    if [ "$arch" != "$native" ] && [ "$arch" != all ] &&
      ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      "${sudo[@]}" dpkg --add-architecture "$arch"
    fi
  done
  # Another apt (unattended upgrades on a fresh machine) may hold the lock.
  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  "${apt[@]}" update -qq
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
