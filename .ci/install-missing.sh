# shellcheck shell=bash
# Sourced by the CI scripts. install_missing [--without-recommends] PACKAGE...: installs, with
# apt-get, those of the Debian packages that are not installed yet; nothing when all are there,
# so that a machine that has them needs neither the network nor root.
install_missing() {
    local package options=() missing=()
    if [[ ${1-} == --without-recommends ]]; then
        options=(--no-install-recommends)
        shift
    fi
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    echo "installing ${missing[*]}"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${options[@]}" "${missing[@]}"
}
