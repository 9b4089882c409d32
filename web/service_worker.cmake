# Writes the site's service worker (sw.js.in) for the files in the site
# folder: the build's name is the version and the start of a digest over
# every file's name and digest, and FILES the list the worker caches, with
# "./" for the page itself.
#   cmake -DSITE=dir -DTEMPLATE=sw.js.in -DVERSION=x -DFILES=a,b,c -P service_worker.cmake
string(REPLACE "," ";" names "${FILES}")
set(digests "")
set(quoted "'./'")
foreach(name IN LISTS names)
  file(SHA256 "${SITE}/${name}" digest)
  string(APPEND digests "${name} ${digest}\n")
  string(APPEND quoted ", '${name}'")
endforeach()
string(SHA256 whole "${digests}")
string(SUBSTRING "${whole}" 0 12 short)
set(BUILD "${VERSION}-${short}")
set(FILES "${quoted}")
configure_file("${TEMPLATE}" "${SITE}/sw.js" @ONLY)
