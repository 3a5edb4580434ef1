# Shared by the scripts of this folder.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# Installs those of the given Debian packages that are missing.
install_missing() {
    local package missing=()
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    # Debian's nodejs comes without npm; a nodejs package that bundles npm must not get a
    # second, conflicting one.
    if [[ " $* " == *" nodejs "* ]] && ! command -v npm >/dev/null 2>&1; then
        missing+=(npm)
    fi
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# ensure_packages run [test]: installs what is missing of scripts/packages-<list>.txt.
ensure_packages() {
    local list wanted=()
    for list in "$@"; do
        wanted+=($(grep -v -E '^\s*(#|$)' "$root/scripts/packages-$list.txt"))
    done
    install_missing "${wanted[@]}"
}

# Builds the page into ui/dist the way the CMake build does, for what reads the page without
# building the program.
build_page() {
    cmake -DUI="$root/ui" -P "$root/cmake/build_page.cmake"
}

# Installs the packages of the workflow-parser check (GitHub's own parser, run by a test) from
# their lock file; the pinned version runs on Node.js 18.
install_workflow_parser() {
    (
        cd "$root/tests/workflow_parser"
        if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
            npm ci --no-audit --no-fund
        fi
    )
}

# Installs the WebDriver journeys' packages (selenium-webdriver) from their lock file; the pinned
# version runs on Node.js 18.
install_journey() {
    (
        cd "$root/tests/journey"
        if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
            npm ci --no-audit --no-fund
        fi
    )
}

# configure_and_build DIR [CMAKE ARGUMENTS...] [--target NAME]...: configures the build folder and
# builds all of it, or only the named targets and what they need.
configure_and_build() {
    local dir=$1 arguments=() targets=()
    shift
    while (($#)); do
        if [ "$1" = --target ]; then
            targets+=(--target "$2")
            shift 2
        else
            arguments+=("$1")
            shift
        fi
    done
    cmake -S "$root" -B "$root/$dir" "${arguments[@]}"
    cmake --build "$root/$dir" -j "$jobs" "${targets[@]}"
}

# KELVOPOST_SKIP_CHECKS="format layer_check ..." leaves the named checks out of scripts/test.
# It is meant for one run by hand while the tree is being brought in line; nothing sets it.
skip_check() {
    [[ " ${KELVOPOST_SKIP_CHECKS:-} " == *" $1 "* ]]
}

# offline COMMAND...: runs the command in a network namespace of its own that has only loopback,
# so a test that reaches beyond 127.0.0.1 fails by name instead of passing on a connected
# machine. A user without the right to make one gets a user namespace too, mapped back to the
# same user for the command, so file permissions behave as outside. Where the machine allows no
# namespace at all, it says so and runs the command as it is.
offline() {
    local wrap
    if [ "$(id -u)" -eq 0 ]; then
        wrap=(unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh)
    else
        wrap=(unshare --user --map-root-user --net -- sh -c \
            'uid=$1 gid=$2; shift 2; ip link set lo up && exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"' \
            sh "$(id -u)" "$(id -g)")
    fi
    if "${wrap[@]}" true 2>/dev/null; then
        "${wrap[@]}" "$@"
    else
        echo "This machine allows no network namespace (unshare --net); the tests run with its network." >&2
        "$@"
    fi
}
