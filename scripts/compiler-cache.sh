# Sourced by the build scripts: puts ccache in front of the compilers of a
# CMake build, so that a fresh clone on a machine that has built the project
# before takes its objects from the cache instead of compiling them again.
#
# The cache lives in /var/cache/vorlane/ccache (or $VORLANE_CCACHE_DIR), which
# outlives every clone; where that folder cannot be written (not root), in
# ccache's own folder of this user. VORLANE_CCACHE=0 builds without it.
#
# After sourcing, "${compiler_cache_flags[@]}" are the CMake settings to add to
# a configure step (none without ccache).

compiler_cache_flags=()
if [[ ${VORLANE_CCACHE:-1} != 0 ]] && command -v ccache >/dev/null 2>&1; then
  compiler_cache_launcher=(env "CCACHE_BASEDIR=$(pwd)")
  compiler_cache_dir=${VORLANE_CCACHE_DIR:-/var/cache/vorlane/ccache}
  if mkdir -p "$compiler_cache_dir" 2>/dev/null && [[ -w $compiler_cache_dir ]]; then
    compiler_cache_launcher+=("CCACHE_DIR=$compiler_cache_dir")
  else
    compiler_cache_dir=$(ccache --get-config cache_dir)
    mkdir -p "$compiler_cache_dir"
  fi
  # Settings kept with the cache itself, so that every build using it agrees:
  # - paths inside the clone are hashed relative to it (CCACHE_BASEDIR above)
  #   and the working folder is left out of the hash, so that a clone in
  #   another folder finds the objects of an earlier one;
  # - precompiled headers: the header's own macros and its file times change
  #   with every clone, its contents are what counts.
  CCACHE_DIR=$compiler_cache_dir ccache --set-config hash_dir=false
  CCACHE_DIR=$compiler_cache_dir ccache --set-config \
    sloppiness=pch_defines,time_macros,include_file_mtime,include_file_ctime
  CCACHE_DIR=$compiler_cache_dir ccache --set-config max_size=8G
  compiler_cache_launcher+=(ccache)
  # CMake reads a launcher as a list.
  compiler_cache_list=$(IFS=';'; echo "${compiler_cache_launcher[*]}")
  compiler_cache_flags=(
    "-DCMAKE_C_COMPILER_LAUNCHER=$compiler_cache_list"
    "-DCMAKE_CXX_COMPILER_LAUNCHER=$compiler_cache_list"
  )
else
  compiler_cache_flags=(-UCMAKE_C_COMPILER_LAUNCHER -UCMAKE_CXX_COMPILER_LAUNCHER)
fi
