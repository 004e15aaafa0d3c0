# Gives a program its version information: an ELF note of owner "Orvanta", type 1, whose
# descriptor is a JSON document with the translations and the StringFileInfo-style strings.
#   orvanta_version_info(<target> PRODUCT_NAME <text> DESCRIPTION <text>)
# The maker's current name; contract/maker.h carries the same text to the programs that check it.
set(ORVANTA_COMPANY_NAME "Orvanta Corporation")
set(ORVANTA_FORMER_COMPANY_NAME "Kelvoran Electric Industrial Co., Ltd.")
set(_orvanta_version_template ${CMAKE_CURRENT_LIST_DIR}/version_note.S.in)

function(orvanta_version_info target)
  cmake_parse_arguments(V "" "PRODUCT_NAME;DESCRIPTION" "" ${ARGN})
  set(version "${PROJECT_VERSION}")
  set(json "{\"translations\":[{\"language\":\"0409\",\"codepage\":\"04b0\"}],\"strings\":{\"040904b0\":{\"CompanyName\":\"${ORVANTA_COMPANY_NAME}\",\"FileDescription\":\"${V_DESCRIPTION}\",\"FileVersion\":\"${version}\",\"InternalName\":\"${target}\",\"OriginalFilename\":\"${target}\",\"ProductName\":\"${V_PRODUCT_NAME}\",\"ProductVersion\":\"${version}\"}}}")
  string(LENGTH "${json}" desc_size)
  math(EXPR desc_size "${desc_size} + 1")
  # The assembler string needs its quotes escaped.
  string(REPLACE "\"" "\\\"" ORVANTA_VERSION_JSON "${json}")
  set(ORVANTA_VERSION_DESC_SIZE ${desc_size})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.S)
  configure_file(${_orvanta_version_template} ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
