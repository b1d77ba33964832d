# The floors of the house, and their check.
#
#   cmake -DSOURCE_DIR=<source> [-DTARGETS_FILE=<build>/layers/targets.txt] -P CheckLayers.cmake
#
# Every folder of product code (and the few files named alone) stands on a
# floor. A file may include only files of its own unit or of a lower floor,
# and a library or program may link only targets of its own unit or of a
# lower floor; the targets' links must hold no cycle. Lower floors know
# nothing of higher ones: a higher floor that must be called back from
# below installs a function (the hubs' cache operations, the service
# threads' stopping predicate) rather than be named there.
#
# Includes are read from the #include "..." lines of every .h, .cc and .c
# outside tests/, bench/, fuzz/ and cmake/ (tests may reach any floor). The
# targets come from the build (cmake/Layers.cmake writes TARGETS_FILE at
# configure time). A file or target on no floor fails the check, so that a
# new folder is given its floor here, in DESIGN.md's table as well.
#
# Each entry: "floor|unit unit ...", a unit being a folder (with everything
# below it that no longer unit names) or files joined by "+".
set(XSP_FLOORS
  # The file seam and the lock wrapper: libc and pthreads only.
  "0|platform/file_system.h+platform/file_system.cc+platform/mutex.h"
  # The embedded hub over SQLite.
  "1|hubstore"
  # Trace, basic services, fault frames, statuses, number parsing.
  "2|platform"
  # Handles, keyed tables, the HTTP server, the SQL client, the counters.
  "3|platform/hdl platform/hsh platform/hsv platform/dsc http/metrics"
  # The foundation; the warehouse (it finds its database beside the hub store).
  "4|foundation platform/warehouse"
  "5|foundation/xml foundation/time"
  "6|catalog command"
  # The connection adapter, the plain cache objects, the request record.
  "7|http/adapter hub/caches request/record"
  # Hub objects and registry.
  "8|hub"
  # Data-server requests (they report to the hub), static files.
  "9|dataserver http/files"
  "10|engine"
  # Request entry, parsing and set-up; the cache logic (runs engine requests).
  "11|request hub/cache_logic"
  # The stylesheet transform (reads the file directory only).
  "12|http/service subrequest/xslt"
  # Gateway start and stop, the hub list file.
  "13|hub/server subrequest"
  # The login and hub administration actions (they edit the hub list).
  "14|http/admin"
  # libxspgw.so, every gateway library in one (a target only).
  "15|cmake/gateway"
  "16|hosts")

cmake_minimum_required(VERSION 3.20)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers.cmake: set SOURCE_DIR")
endif()

set(_units "")
foreach(_entry IN LISTS XSP_FLOORS)
  string(FIND "${_entry}" "|" _bar)
  string(SUBSTRING "${_entry}" 0 ${_bar} _floor)
  math(EXPR _rest "${_bar} + 1")
  string(SUBSTRING "${_entry}" ${_rest} -1 _names)
  string(REPLACE " " ";" _names "${_names}")
  foreach(_unit IN LISTS _names)
    set(_floor_of_${_unit} ${_floor})
    if(_unit MATCHES "\\+|\\.(h|cc|c)$")
      string(REPLACE "+" ";" _files "${_unit}")
      foreach(_file IN LISTS _files)
        set(_unit_cache_${_file} ${_unit})
      endforeach()
    else()
      list(APPEND _units ${_unit})
    endif()
  endforeach()
endforeach()

# The unit of a path relative to the source folder: the file itself when it
# is named, else its longest folder; "" when it is on no floor.
function(xsp_unit_of path out)
  if(DEFINED _unit_cache_${path})
    set(${out} "${_unit_cache_${path}}" PARENT_SCOPE)
    return()
  endif()
  set(_best "")
  set(_best_length 0)
  foreach(_unit IN LISTS _units)
    string(LENGTH "${_unit}" _length)
    string(FIND "${path}" "${_unit}/" _at)
    if(_at EQUAL 0 AND _length GREATER _best_length)
      set(_best ${_unit})
      set(_best_length ${_length})
    endif()
  endforeach()
  set(_unit_cache_${path} "${_best}" PARENT_SCOPE)
  set(${out} "${_best}" PARENT_SCOPE)
endfunction()

set(_faults "")

# Adds a fault when the unit `from` reaches the unit `to` (on no floor:
# nothing to check) of its own floor or a higher one; `who`, `verb` and
# `whom` say how ("<file> includes <header>", "target <t> links <library>").
function(xsp_check_goes_down from to who verb whom)
  if(to STREQUAL "" OR to STREQUAL from OR NOT DEFINED _floor_of_${to})
    return()
  endif()
  if(NOT _floor_of_${to} LESS _floor_of_${from})
    list(APPEND _faults "${who} (${from}, floor ${_floor_of_${from}}) ${verb} ${whom} (${to}, floor ${_floor_of_${to}})")
    set(_faults "${_faults}" PARENT_SCOPE)
  endif()
endfunction()

# 1. Include lines.
file(GLOB_RECURSE _sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cc ${SOURCE_DIR}/*.c)
foreach(_file IN LISTS _sources)
  if(_file MATCHES "^(build[^/]*|bench|fuzz|cmake|tests|\\.[^/]*)/" OR _file MATCHES "(^|/)tests/")
    continue()
  endif()
  xsp_unit_of(${_file} _from)
  if(_from STREQUAL "")
    list(APPEND _faults "${_file} is on no floor")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _included "${_line}")
    if(NOT EXISTS ${SOURCE_DIR}/${_included})
      continue()  # a generated header, or one beside the file
    endif()
    xsp_unit_of(${_included} _to)
    xsp_check_goes_down(${_from} "${_to}" ${_file} includes ${_included})
  endforeach()
endforeach()

# Takes away from the targets in list_var, in turn, each one that links no
# other target still there (side "links") or that no other target still
# there links (side "is linked"), until none can go.
function(xsp_take_away_until_cycles list_var side)
  set(_left ${${list_var}})
  set(_progress TRUE)
  while(_progress)
    set(_progress FALSE)
    set(_still "")
    foreach(_target IN LISTS _left)
      set(_held FALSE)
      foreach(_other IN LISTS _left)
        if(_other STREQUAL _target)
          continue()
        endif()
        if(side STREQUAL "links")
          set(_from ${_target})
          set(_to ${_other})
        else()
          set(_from ${_other})
          set(_to ${_target})
        endif()
        if(_to IN_LIST _links_${_from})
          set(_held TRUE)
          break()
        endif()
      endforeach()
      if(_held)
        list(APPEND _still ${_target})
      else()
        set(_progress TRUE)
      endif()
    endforeach()
    set(_left ${_still})
  endwhile()
  set(${list_var} ${_left} PARENT_SCOPE)
endfunction()

# 2. Target links: floors, then cycles (Kahn's algorithm: take away the
# targets whose links are all taken away; what stays holds a cycle).
if(TARGETS_FILE)
  file(STRINGS ${TARGETS_FILE} _target_lines)
  set(_targets "")
  foreach(_line IN LISTS _target_lines)
    string(REPLACE "|" ";" _fields "${_line}")
    list(GET _fields 0 _target)
    list(GET _fields 1 _path)
    xsp_unit_of(${_path} _unit)
    if(_unit STREQUAL "")
      set(_unit ${_path})
    endif()
    list(APPEND _targets ${_target})
    set(_target_unit_${_target} ${_unit})
    list(LENGTH _fields _count)
    set(_links_${_target} "")
    if(_count GREATER 2)
      list(SUBLIST _fields 2 -1 _links_${_target})
    endif()
  endforeach()
  foreach(_target IN LISTS _targets)
    set(_from ${_target_unit_${_target}})
    if(NOT DEFINED _floor_of_${_from})
      list(APPEND _faults "target ${_target} (in ${_from}) is on no floor")
      continue()
    endif()
    set(_kept "")
    foreach(_link IN LISTS _links_${_target})
      if(NOT DEFINED _target_unit_${_link})
        continue()  # a system library, a test's own library
      endif()
      list(APPEND _kept ${_link})
      xsp_check_goes_down(${_from} ${_target_unit_${_link}} "target ${_target}" links ${_link})
    endforeach()
    set(_links_${_target} ${_kept})
  endforeach()
  # Take away the targets that link nothing left; what stays may also hold
  # targets above a cycle: take away, in turn, those that nothing left links.
  set(_left ${_targets})
  xsp_take_away_until_cycles(_left "links")
  xsp_take_away_until_cycles(_left "is linked")
  foreach(_target IN LISTS _left)
    set(_on_cycle "")
    foreach(_link IN LISTS _links_${_target})
      if(_link IN_LIST _left)
        list(APPEND _on_cycle ${_link})
      endif()
    endforeach()
    string(REPLACE ";" ", " _on_cycle "${_on_cycle}")
    list(APPEND _faults "target ${_target} is on a link cycle: it links ${_on_cycle}")
  endforeach()
endif()

if(_faults)
  list(LENGTH _faults _count)
  string(REPLACE ";" "\n  " _text "${_faults}")
  message(FATAL_ERROR "${_count} faults in the floors (cmake/CheckLayers.cmake):\n  ${_text}")
endif()
message(STATUS "The floors hold: every include and link goes down")
