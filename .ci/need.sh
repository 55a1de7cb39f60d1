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

# Adds to `need` what the web page's build and its tests lack: clang 14
# and its linker, the wasm32 C and C++ libraries, wabt's wasm-strip,
# Chromium and ChromeDriver, Firefox ESR, WebKitGTK's WebDriver (with the
# MiniBrowser of its library), Xvfb and xauth for xvfb-run, Selenium for
# Debian's python3, and node and npm for Firefox's driver.
need_web_tools() {
  local pkg
  command -v clang++-14 >/dev/null || need+=(clang-14)
  command -v wasm-ld-14 >/dev/null || command -v wasm-ld >/dev/null || need+=(lld-14)
  for pkg in wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 python3-selenium; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || need+=("$pkg")
  done
  command -v wasm-strip >/dev/null || need+=(wabt)
  command -v chromium >/dev/null || need+=(chromium)
  command -v chromedriver >/dev/null || need+=(chromium-driver)
  command -v firefox-esr >/dev/null || need+=(firefox-esr)
  command -v WebKitWebDriver >/dev/null || need+=(webkit2gtk-driver)
  command -v Xvfb >/dev/null || need+=(xvfb)
  command -v xauth >/dev/null || need+=(xauth)
  command -v node >/dev/null || need+=(nodejs)
  command -v npm >/dev/null || need+=(npm)
  [ -x /usr/bin/python3 ] || need+=(python3)
}
