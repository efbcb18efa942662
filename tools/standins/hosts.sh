# Shared by the stand-ins: names of the internal host table.
#
# zel_host_address NAME prints the address that ZEL_TNP_HOSTS (hosts-file
# format: ADDRESS NAME [ALIAS...], '#' starts a comment) gives NAME, or
# nothing.
zel_host_address() {
  [ -n "$ZEL_TNP_HOSTS" ] && [ -r "$ZEL_TNP_HOSTS" ] || return 0
  awk -v name="$1" '{ sub(/#.*/, "") }
    NF >= 2 { for (i = 2; i <= NF; i++) if ($i == name) { print $1; exit } }' \
    "$ZEL_TNP_HOSTS"
}

# zel_remote_arg ARG prints ARG with the host of a remote argument
# ([USER@]HOST:PATH, no '/' before the ':') replaced by its address.
zel_remote_arg() {
  case $1 in
    *:*) ;;
    *) printf '%s\n' "$1"; return ;;
  esac
  host=${1%%:*}
  case $host in
    */*|'') printf '%s\n' "$1"; return ;;
  esac
  rest=${1#*:}
  user=
  case $host in
    *@*) user="${host%@*}@"; host=${host##*@} ;;
  esac
  addr=$(zel_host_address "$host")
  printf '%s%s:%s\n' "$user" "${addr:-$host}" "$rest"
}
