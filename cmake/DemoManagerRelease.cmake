# Run after the newer manager is linked (cmake -P): writes the release content that
# offers it, beside the package: <demo-release>/ProductMaster.xml.tmpl, the shipped demo
# catalogue with the manager's own entry (version, digest, size and address of
# "Zarnu Software Manager.exe") and the demo products' icons with their digests. The release service serves this folder in front of
# demo/release.
#   -DPACKAGE=<file> -DCATALOGUE=<demo/release/ProductMaster.xml> -DOUT=<file> -DVERSION=<x.y.z.w>
file(MD5 "${PACKAGE}" _md5)
file(SIZE "${PACKAGE}" _size)
file(READ "${CATALOGUE}" _catalogue)
set(_entry "  <!-- The manager itself, added by the build: its Windows section offers the newer
       manager of pkg/ZarnuSoftwareManager. -->
  <product name=\"Zarnu Software Manager\">
    <os type=\"win\">
      <version>${VERSION}</version>
      <md5>${_md5}</md5>
      <url>{{BASE_URL}}/pkg/ZarnuSoftwareManager/Zarnu%20Software%20Manager.exe</url>
      <size>${_size}</size>
    </os>
  </product>
</products>")
string(REPLACE "</products>" "${_entry}" _offered "${_catalogue}")
# Each demo product's icon (demo/release/icons), with its SHA-256 filled in by the release
# service, so that the catalogue's signature covers the icon's bytes.
foreach(_icon "10000301:HotFolderTool" "10000302:PrintDriver" "10000303:LanguagePack" "10000304:CloudPrintHub")
  string(REPLACE ":" ";" _parts "${_icon}")
  list(GET _parts 0 _id)
  list(GET _parts 1 _name)
  string(REGEX REPLACE "(<product id=\"${_id}\"[^>]*>)"
         "\\1\n    <icon_path>{{BASE_URL}}/icons/${_name}_48.png</icon_path>\n    <icon_sha256>{{SHA256:/icons/${_name}_48.png}}</icon_sha256>"
         _offered "${_offered}")
endforeach()
file(WRITE "${OUT}.part" "${_offered}")
file(RENAME "${OUT}.part" "${OUT}")
