bm_add_test(core_mail_parse_tests
  SOURCES
    charsets_test.cpp
    headers_test.cpp
    html_auth_test.cpp
    invite_summary_test.cpp
    mime_walk_test.cpp
    message_parser_test.cpp
  LIBS brindlemor_core)
if(TARGET core_mail_parse_tests)
  target_compile_definitions(core_mail_parse_tests PRIVATE
    BM_MAIL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
endif()
