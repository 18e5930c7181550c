# Finds SDL2 through its CMake package, or else through pkg-config, and names the target found
# in KESTRINE_SDL_TARGET (empty when neither has it). Used by the build and by the installed
# package, so that both name SDL2 the same way.
set(KESTRINE_SDL_TARGET "")
find_package(SDL2 CONFIG QUIET)
if(TARGET SDL2::SDL2)
  set(KESTRINE_SDL_TARGET SDL2::SDL2)
else()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(KESTRINE_SDL2 QUIET IMPORTED_TARGET sdl2)
    if(TARGET PkgConfig::KESTRINE_SDL2)
      set(KESTRINE_SDL_TARGET PkgConfig::KESTRINE_SDL2)
    endif()
  endif()
endif()
