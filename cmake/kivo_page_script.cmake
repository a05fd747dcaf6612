# Puts a page's script together from its JavaScript modules.
#
# The pages' code is kept as small ES modules (.mjs) so that node's test
# runner can import the decoders on their own, while a page must stay one
# self-contained file. kivo_page_script() reads the modules in the order
# given (every module after those it imports) and gives one script, a
# function run at once, in which each module is a function of its own scope
# that returns what it exports:
#
#   import { a, b } from './page_bytes.mjs';   ->  const { a, b } = module_page_bytes;
#   export function a(...) { ... }             ->  function a(...) { ... }
#   (end of the module)                        ->  return { a, ... };
#
# Whole-line comments are left out of the page. The modules keep to this
# form: imports name their bindings in braces, from a sibling module;
# exports are declarations (function, async function, const, let, class).
# Anything else stops the build with a message.

# Sets `out_var` in the caller to the script of `modules` (paths relative to
# the current source directory), and makes the configuration depend on them.
function(kivo_page_script out_var)
  set(script "(() => {\n'use strict';\n")
  set(defined "")
  foreach(module IN LISTS ARGN)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${module})
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${module} text)
    get_filename_component(name ${module} NAME_WE)

    # Every module imported must come before this one.
    string(REGEX MATCHALL "import[ \t\n]*{[^}]*}[ \t\n]*from[ \t\n]*'[^']*'" imports "${text}")
    foreach(import IN LISTS imports)
      if(NOT import MATCHES "from[ \t\n]*'\\./([A-Za-z0-9_]+)\\.mjs'$")
        message(FATAL_ERROR "${module}: an import from something other than a sibling module: ${import}")
      endif()
      if(NOT CMAKE_MATCH_1 IN_LIST defined)
        message(FATAL_ERROR "${module} imports ${CMAKE_MATCH_1}.mjs, which is not listed before it")
      endif()
    endforeach()
    string(REGEX REPLACE "import[ \t\n]*{([^}]*)}[ \t\n]*from[ \t\n]*'\\./([A-Za-z0-9_]+)\\.mjs';"
                         "const {\\1} = module_\\2;" text "${text}")
    if(text MATCHES "(^|\n)[ \t]*import[ \t\n]")
      message(FATAL_ERROR "${module}: an import in a form the page build does not take")
    endif()

    # The names it exports, and the declarations without their keyword.
    string(REGEX MATCHALL "(^|\n)export (async function\\*?|function\\*?|const|let|class) +[A-Za-z_$][A-Za-z0-9_$]*"
                          exports "${text}")
    set(names "")
    foreach(export IN LISTS exports)
      string(REGEX REPLACE ".* ([A-Za-z_$][A-Za-z0-9_$]*)$" "\\1" export_name "${export}")
      list(APPEND names ${export_name})
    endforeach()
    string(REGEX REPLACE "(^|\n)export " "\\1" text "${text}")
    if(text MATCHES "(^|\n)[ \t]*export[ \t\n{]")
      message(FATAL_ERROR "${module}: an export in a form the page build does not take")
    endif()
    list(JOIN names ", " exported)
    # Whole-line comments are for the modules' readers, not the page's.
    string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "" text "${text}")

    string(APPEND script "const module_${name} = (() => {\n${text}\nreturn { ${exported} };\n})();\n")
    list(APPEND defined ${name})
  endforeach()
  string(APPEND script "})();")
  set(${out_var} "${script}" PARENT_SCOPE)
endfunction()

# Sets `out_var` in the caller to `text` as C++ raw string literals of at
# most 60,000 bytes each, cut after a line's end and separated by commas: a
# compiler need not take a longer literal, so a page's text is kept as an
# array of pieces.
function(kivo_cpp_text_pieces out_var text)
  string(LENGTH "${text}" length)
  set(pieces "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${text}" ${at} 60000 piece)
    # Cut after a line's end, never inside a character of several bytes.
    string(LENGTH "${piece}" taken)
    math(EXPR rest "${length} - ${at}")
    if(taken LESS rest)
      string(FIND "${piece}" "\n" last REVERSE)
      if(last GREATER -1)
        math(EXPR taken "${last} + 1")
        string(SUBSTRING "${piece}" 0 ${taken} piece)
      endif()
    endif()
    if(NOT pieces STREQUAL "")
      string(APPEND pieces ",\n")
    endif()
    string(APPEND pieces "R\"kivo_page(${piece})kivo_page\"")
    math(EXPR at "${at} + ${taken}")
  endwhile()
  set(${out_var} "${pieces}" PARENT_SCOPE)
endfunction()
