# Every third-party library of the host, each as one imported target named brelm::<what>.
# The Debian packages behind them are listed in scripts/install-deps.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS json url)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libcrypto libssl)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(IMAGES REQUIRED IMPORTED_TARGET libjpeg libturbojpeg libpng libwebp libavif)
find_library(GIF_LIBRARY gif REQUIRED)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
# GModule's flags (through WebKit's) export every symbol of the executable, for programs that look their own
# functions up by name (GtkBuilder's signal connection). The host never does; exported, its thousands of symbols
# sit first in the scope of every symbol lookup that the loader makes for the libraries at start.
get_target_property(BRELM_WEBKIT_LINK_OPTIONS PkgConfig::WEBKIT INTERFACE_LINK_OPTIONS)
if(BRELM_WEBKIT_LINK_OPTIONS)
  list(REMOVE_ITEM BRELM_WEBKIT_LINK_OPTIONS "-Wl,--export-dynamic")
  set_target_properties(PkgConfig::WEBKIT PROPERTIES INTERFACE_LINK_OPTIONS "${BRELM_WEBKIT_LINK_OPTIONS}")
endif()

add_library(brelm_deps INTERFACE)
target_compile_definitions(brelm_deps INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_JSON_NO_LIB BOOST_URL_NO_LIB)
target_link_libraries(brelm_deps INTERFACE
  Boost::headers Boost::json Boost::url
  PkgConfig::SQLITE3 PkgConfig::CURL PkgConfig::EXPAT PkgConfig::LIBARCHIVE PkgConfig::ICU
  PkgConfig::OPENSSL PkgConfig::BROTLI PkgConfig::ZLIB PkgConfig::LIBDEFLATE PkgConfig::IMAGES ${GIF_LIBRARY}
  PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::APPINDICATOR PkgConfig::SECRET
  Threads::Threads)
