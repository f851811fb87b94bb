# rux_page_test(PAGE RUXDOC GUIDE_DOC): the page PAGE tested in headless
# Chromium (tests/page/page_test.py) against the POSIX lister RUXDOC and
# the packer beside it, with the guide's document GUIDE_DOC. Skipped, with
# the reason, where Chromium, its driver or Selenium is missing (packages
# chromium, chromium-driver, python3-selenium). Debian's Selenium is
# /usr/bin/python3's, whatever python3 comes first on PATH.
if(EXISTS /usr/bin/python3)
  set(rux_python /usr/bin/python3)
else()
  find_program(rux_python NAMES python3)
endif()
set(RUXDOC_PYTHON ${rux_python} CACHE FILEPATH "The Python that runs the page's tests (with Selenium)")
set(RUXDOC_CHROMIUM "" CACHE FILEPATH "Chromium for the page's tests (empty: chromium on PATH)")

function(rux_page_test page ruxdoc guide_doc)
  add_test(NAME page_in_chromium
           COMMAND ${RUXDOC_PYTHON} ${PROJECT_SOURCE_DIR}/tests/page/page_test.py --page ${page} --ruxdoc ${ruxdoc}
                   --guide ${guide_doc} --guide-text ${PROJECT_SOURCE_DIR}/docs/guide.txt --work ${CMAKE_CURRENT_BINARY_DIR}/page_test
                   --screenshot ${PROJECT_SOURCE_DIR}/docs/ruxdoc-html.png "--chromium=${RUXDOC_CHROMIUM}")
  set_tests_properties(page_in_chromium PROPERTIES TIMEOUT ${rux_test_timeout} SKIP_RETURN_CODE 77)
endfunction()
