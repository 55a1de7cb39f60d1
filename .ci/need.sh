# Sourced by the CI scripts. A script adds to `need` the Debian packages it
# lacks, with need_build_tools for the native build and its tests and its
# own checks for the rest, and then calls install_needed.

need=()

# Adds cmake, g++ and GoogleTest to `need` where they are missing.
need_build_tools() {
  command -v cmake >/dev/null || need+=(cmake)
  command -v g++ >/dev/null || need+=(g++)
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
}

# Installs every package that `need` names, if it names any.
install_needed() {
  if [ ${#need[@]} -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
  fi
}
