# Platform choices of the build: which files, which libraries, which flags.

function(vrn_select_platform_files list_var)
  set(files ${${list_var}})
  # Files named after the platform library they use count as that platform's.
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_linux(_test)?\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_(win|winhttp)(_test)?\\.cpp$")
  endif()
  set(${list_var} ${files} PARENT_SCOPE)
endfunction()

# The native test build runs every test program, and the program in the
# end-to-end runs, with sanitizers compiled into all of it (scripts/build
# native: address,undefined; scripts/build tsan: thread). Any finding ends the
# process, so it fails its test. Packages and benchmarks are built without.
set(VRN_SANITIZE "" CACHE STRING "Sanitizers compiled into every target (-fsanitize=), e.g. address,undefined")
if(VRN_SANITIZE)
  add_compile_options(-fsanitize=${VRN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VRN_SANITIZE})
endif()

# CI builds with line tables only (-g1 for -g): every sanitizer's report and
# backtrace still names file and line, and the builds take a fifth less time.
option(VRN_LINE_TABLES_ONLY "Debugging data of line tables only" OFF)
if(VRN_LINE_TABLES_ONLY)
  foreach(language C CXX)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${language}_FLAGS_RELWITHDEBINFO
                         "${CMAKE_${language}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endif()

# CI builds with VRN_WERROR=ON, so a new warning fails the change that brings
# it; a developer's own build keeps warnings as warnings.
option(VRN_WERROR "Treat compiler warnings as errors" OFF)

function(vrn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(VRN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # Clang checks the locking the code declares (base/thread_annotations.h):
  # a guarded field touched without its lock, or locks taken out of their
  # order, fails the build.
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety -Wthread-safety-beta -Werror=thread-safety>)
  # GCC 12 in the Release build reports overlapping copies inside
  # std::string's own operator+ that cannot happen; the warning says nothing
  # about our code there.
  target_compile_options(${target} PRIVATE $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release>>:-Wno-restrict>)
  # GCC's sanitizers make -Wmaybe-uninitialized report values that are set
  # (inside std::regex's own std::function, for one), as GCC's manual warns.
  # The plain GCC build of the program (build-package/) keeps the warning.
  if(VRN_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  endif()
endfunction()

if(WIN32)
  # The cross build must not see the host's /usr/include; it gets a folder of
  # its own holding only the header-only libraries it uses.
  set(VRN_XINCLUDE "${CMAKE_BINARY_DIR}/xinclude")
  file(MAKE_DIRECTORY "${VRN_XINCLUDE}")
  foreach(lib nlohmann boost)
    if(NOT EXISTS "${VRN_XINCLUDE}/${lib}")
      file(CREATE_LINK "/usr/include/${lib}" "${VRN_XINCLUDE}/${lib}" SYMBOLIC)
    endif()
  endforeach()
else()
  find_package(PkgConfig REQUIRED)
  # GIO speaks to the desktop's panel over the session bus. GTK's headers
  # only: the few places that draw with GTK load it at run time
  # (desktop/gtk_linux.h), so the program does not link it; the tests that
  # read GTK widgets back link it themselves.
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  # libsecret for the keyring tests only: a client of its own that reads back
  # what the program stored and plants what another program would have.
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  # The tray asks the X server whether an old-style notification area runs.
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  # WebKitGTK's headers only: the panel window loads the library at run time,
  # so the program neither links it nor needs it installed.
  pkg_check_modules(WEBKIT REQUIRED webkit2gtk-4.1)
  find_package(OpenSSL REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(Threads REQUIRED)
endif()

# What all of the program's code shares: definitions every file must see
# alike, and the flags of the released program. It is given to the ground
# floor, so every floor and every program linking one gets it.
function(vrn_platform_ground target)
  target_compile_definitions(${target} PUBLIC BOOST_ASIO_NO_DEPRECATED)
  if(WIN32)
    target_include_directories(${target} SYSTEM PUBLIC "${VRN_XINCLUDE}")
    target_compile_definitions(${target} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
    target_link_options(${target} PUBLIC -static -static-libgcc -static-libstdc++)
  else()
    # The released program is hardened as Debian builds its own packages:
    # checked string and memory calls, stack guards, read-only relocations.
    target_compile_options(${target} PUBLIC $<$<CONFIG:Release>:-D_FORTIFY_SOURCE=2 -fstack-protector-strong>)
    target_link_options(${target} PUBLIC $<$<CONFIG:Release>:-Wl,-z,relro -Wl,-z,now>)
  endif()
endfunction()

# The platform's libraries, each linked by the floor whose code calls it; the
# floors above get it through the floor they link.
function(vrn_link_platform target folder)
  if(WIN32)
    set(libraries_base crypt32 bcrypt shell32 advapi32)
    set(libraries_keys crypt32)
    set(libraries_net winhttp ws2_32 mswsock)
    set(libraries_desktop user32 shell32 ole32 advapi32)
    set(libraries_scans advapi32)
    set(libraries_addon z)
    set(libraries_ui user32 ole32 uuid advapi32)
  else()
    set(libraries_base OpenSSL::Crypto Threads::Threads)
    set(libraries_keys OpenSSL::Crypto PkgConfig::GIO)
    # The HTTP client speaks TLS through libssl (net/http_client_linux.cpp);
    # GIO asks the desktop for its proxy (net/desktop_proxy_linux.cpp).
    set(libraries_net OpenSSL::SSL PkgConfig::GIO)
    set(libraries_desktop PkgConfig::GIO PkgConfig::X11 ${CMAKE_DL_LIBS})
    set(libraries_addon ZLIB::ZLIB)
    set(libraries_ui ${CMAKE_DL_LIBS})
    if(folder STREQUAL "desktop")
      # desktop/gtk_linux.h, which the floors above include too.
      target_include_directories(${target} SYSTEM PUBLIC ${GTK3_INCLUDE_DIRS})
      target_compile_options(${target} PUBLIC ${GTK3_CFLAGS_OTHER})
    endif()
    if(folder STREQUAL "ui")
      target_include_directories(${target} SYSTEM PRIVATE ${WEBKIT_INCLUDE_DIRS})
      target_compile_options(${target} PRIVATE ${WEBKIT_CFLAGS_OTHER})
    endif()
  endif()
  target_link_libraries(${target} PUBLIC ${libraries_${folder}})
endfunction()

# Turns a file into a C++ byte array, `std::span<const unsigned char> name()`
# in namespace vrn::assets, compiled into the target. Generated in the build
# folder of the CMakeLists that asks, so a test program may embed a file the
# program embeds too.
function(vrn_embed_file target file name)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/assets/${name}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNAME=${name} -P "${CMAKE_SOURCE_DIR}/cmake/embed.cmake"
    DEPENDS "${file}" "${CMAKE_SOURCE_DIR}/cmake/embed.cmake"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()

# Moves a Windows program's debugging symbols into NAME.exe.debug beside it,
# linked by name so debuggers still find them. Windows loads every section
# of an image, and Wine copies each into memory of the process (MinGW's
# sections are not page-aligned), so symbols left inside cost tens of MB of
# private memory in a program that runs all day.
function(vrn_split_debug_info target)
  if(WIN32 AND CMAKE_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${target}>" "$<TARGET_FILE:${target}>.debug"
      COMMAND "${CMAKE_OBJCOPY}" --strip-debug "--add-gnu-debuglink=$<TARGET_FILE:${target}>.debug"
              "$<TARGET_FILE:${target}>"
      VERBATIM)
  endif()
endfunction()

function(vrn_program_target target)
  if(WIN32)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "VRN-Companion" WIN32_EXECUTABLE ON)
    # The users' program carries no debugging symbols.
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    vrn_split_debug_info(${target})
    string(REGEX MATCHALL "[0-9]+" parts "${VRN_VERSION}.0.0.0")
    list(SUBLIST parts 0 4 parts)
    list(JOIN parts "," PROJECT_VERSION_RC)
    configure_file("${CMAKE_SOURCE_DIR}/cmake/program.rc.in" "${CMAKE_BINARY_DIR}/generated/program.rc" @ONLY)
    target_sources(${target} PRIVATE "${CMAKE_BINARY_DIR}/generated/program.rc")
  endif()
endfunction()
