# Every icon file that the resource script names, as tools/drawicons writes them.
# Included by both configurations: the native one compiles the .res for the tests,
# the cross one links the resources into Morvaine.exe.
set(MORVAINE_RES_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MORVAINE_ICON_FILES app.ico blank.ico)
foreach(name sun mon tue wed thu fri sat jan feb mar apr may jun jul aug sep oct nov dec)
  list(APPEND MORVAINE_ICON_FILES ${name}.ico)
endforeach()
foreach(day RANGE 1 31)
  if(day LESS 10)
    set(day 0${day})
  endif()
  list(APPEND MORVAINE_ICON_FILES day${day}.ico)
endforeach()
list(TRANSFORM MORVAINE_ICON_FILES PREPEND ${MORVAINE_RES_SOURCE_DIR}/)
