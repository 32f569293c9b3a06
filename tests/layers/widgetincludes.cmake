# Refuses a Qt Widgets header in the sources of a library without windows, whatever form the
# include takes (<QDialog>, <qdialog.h>, <QtWidgets/QDialog>, <QtWidgets>). It reads the files
# rather than compiling them, so a source built on another system only (*_windows.cpp) is looked
# at too.
#   cmake -DFILES=<list file> -DWIDGET_HEADERS=<list file> -P widgetincludes.cmake
# FILES names one source a line; WIDGET_HEADERS one header name of the QtWidgets module a line.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${FILES}" sources)
file(STRINGS "${WIDGET_HEADERS}" widget_headers)

set(found "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    if(header MATCHES "^Qt[A-Za-z]*Widgets(/|$)" OR header IN_LIST widget_headers)
      string(APPEND found "  ${source}:${number}: includes ${header}\n")
    endif()
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR "Widget headers in a library without windows (they belong in its _ui "
                      "library):\n${found}")
endif()
list(LENGTH sources count)
message(STATUS "No widget header in ${count} sources")
