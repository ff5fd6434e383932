# Every dependency is a Debian 12 package installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
# Plugin icons: PNG, JPEG and WebP decoding (ICO has a reader of its own).
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp)
# Markdown (CommonMark with the GitHub extensions); its pkg-config file names both libraries.
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark-gfm)
# Signatures of the store catalog (minisign over Ed25519).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Plugin archives (ZIP) and the Unicode case folding of their names.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Application update packages (gzip tar).
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
# The HTTPS client (libcurl built on OpenSSL) and the installed-font database.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

# Desktop libraries: only the app layer links them, never korvel_core.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
# Installed applications: desktop entries read through GIO's GDesktopAppInfo.
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
# Which output the X server calls primary: GDK names the first monitor when there is none.
pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET xrandr x11)
# Plugin audio: decoding and the sound server's simple playback API.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
# Input shaping (SHAPE) and the reservation worker's own connection to the X server.
pkg_check_modules(XPLATFORM REQUIRED IMPORTED_TARGET xext xcb)

# GModule's pkg-config file asks every program linked with GTK to export all its symbols
# (--export-dynamic), so that GtkBuilder could find signal handlers by name; korvel connects
# its handlers itself. Exported, korvel's own 11,000 symbols (template instances mostly) made
# a 2 MB dynamic symbol table that each start loads and every library's symbol lookup meets
# first.
foreach(pkg GTK WEBKIT APPINDICATOR GIO_UNIX)
  get_target_property(options PkgConfig::${pkg} INTERFACE_LINK_OPTIONS)
  if(options)
    list(REMOVE_ITEM options "-Wl,--export-dynamic")
    set_target_properties(PkgConfig::${pkg} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
  endif()
endforeach()
