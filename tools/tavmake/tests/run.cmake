# tavmake end-to-end cases, run as cmake -P with TAVMAKE, CHECK, DATA, WORK
# and CASE set.
set(w ${WORK}/${CASE})
file(REMOVE_RECURSE ${w})
file(MAKE_DIRECTORY ${w})

function(run expect_rc)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc STREQUAL "${expect_rc}")
    message(FATAL_ERROR "${ARGN}\nexit ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# The whole standard error, compared with the arguments joined.
function(expect_err)
  list(JOIN ARGV "" want)
  if(NOT err STREQUAL "${want}")
    message(FATAL_ERROR "standard error:\n${err}\nexpected:\n${want}")
  endif()
endfunction()

# tav with TAVDAT alone, as a user sets it: the tables come from DIR/bin.
function(search dir)
  run(0 ${CMAKE_COMMAND} -E env --unset=TAVBIN TAVDAT=${dir} ${TAV} ${ARGN})
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# The summary line of a successful build; its seconds vary.
function(expect_summary dir stars filled)
  if(NOT err MATCHES "^tavmake: ${dir}: ${stars}, 9537 regions \\(${filled} with stars\\), [0-9]+\\.[0-9][0-9] s\n$")
    message(FATAL_ERROR "no summary line for ${dir}:\n${err}")
  endif()
endfunction()

function(no_catalogue dir)
  file(GLOB left ${dir} ${dir}.tmp-*)
  if(left)
    message(FATAL_ERROR "left behind: ${left}")
  endif()
endfunction()

if(CASE STREQUAL "import")
  run(0 ${TAVMAKE} import ${w}/cat ${DATA}/stars.txt --truth ${w}/truth.txt)
  run(0 ${CHECK} ${w}/cat --table ${DATA}/stars.txt --truth ${w}/truth.txt)
  # A second build never overwrites a catalogue.
  run(1 ${TAVMAKE} import ${w}/cat ${DATA}/stars.txt)
  if(NOT err MATCHES "exists and is not an empty directory")
    message(FATAL_ERROR "unexpected message: ${err}")
  endif()
  run(0 ${CHECK} ${w}/cat --table ${DATA}/stars.txt)
  no_catalogue(${w}/cat.tmp)

elseif(CASE STREQUAL "import_host_order")
  file(MAKE_DIRECTORY ${w}/cat)
  run(0 ${TAVMAKE} import ${w}/cat ${DATA}/stars.txt --host-order)
  run(0 ${CHECK} ${w}/cat --host-order --table ${DATA}/stars.txt)

elseif(CASE STREQUAL "bad_rows")
  run(1 ${TAVMAKE} import ${w}/cat ${DATA}/bad.txt)
  foreach(line 3 4 5 6 7 8 9 10 11 12 13 31)
    if(NOT err MATCHES "(^|\n)${DATA}/bad.txt:${line}: [^\n]+\n")
      message(FATAL_ERROR "line ${line} not reported:\n${err}")
    endif()
  endforeach()
  string(REGEX MATCHALL "bad.txt:[0-9]+:" reported "${err}")
  list(LENGTH reported n)
  if(NOT n EQUAL 12)
    message(FATAL_ERROR "${n} rows reported, 12 expected:\n${err}")
  endif()
  if(NOT err MATCHES "12 bad rows, no catalogue written")
    message(FATAL_ERROR "no summary:\n${err}")
  endif()
  no_catalogue(${w}/cat)

elseif(CASE STREQUAL "synth")
  run(0 ${TAVMAKE} synth ${w}/a --stars 30000 --seed 7 --truth ${w}/a.txt)
  run(0 ${CHECK} ${w}/a --truth ${w}/a.txt --stars 30000)
  # The same seed gives the same sky, another seed another one.
  run(0 ${TAVMAKE} synth ${w}/b --stars 30000 --seed 7 --truth ${w}/b.txt)
  run(0 ${TAVMAKE} synth ${w}/c --stars 30000 --seed 8 --truth ${w}/c.txt)
  file(SHA256 ${w}/a.txt a)
  file(SHA256 ${w}/b.txt b)
  file(SHA256 ${w}/c.txt c)
  file(SHA256 ${w}/a/regions.bin abin)
  file(SHA256 ${w}/b/regions.bin bbin)
  if(NOT a STREQUAL b OR NOT abin STREQUAL bbin)
    message(FATAL_ERROR "seed 7 gave two different catalogues")
  endif()
  if(a STREQUAL c)
    message(FATAL_ERROR "seeds 7 and 8 gave the same catalogue")
  endif()
  no_catalogue(${w}/a.tmp)
elseif(CASE STREQUAL "fits_missing")
  # Built without CFITSIO: a FITS table, known by its first bytes or its
  # name, is refused in so many words.
  file(WRITE ${w}/t.dat "SIMPLE  =                    T\n")
  file(WRITE ${w}/t.fits "10 10 0.2 12 0.1 0 0 P001 1990 F\n")
  foreach(t t.dat t.fits)
    run(1 ${TAVMAKE} import ${w}/cat ${w}/${t})
    if(NOT err STREQUAL "tavmake: ${w}/${t}: FITS input needs tavmake built with CFITSIO\n")
      message(FATAL_ERROR "unexpected message: ${err}")
    endif()
  endforeach()
  no_catalogue(${w}/cat)

elseif(CASE STREQUAL "columns_usage")
  function(usage_error why)
    run(2 ${TAVMAKE} ${ARGN})
    if(NOT err STREQUAL "tavmake: ${why}\nTry 'tavmake --help'.\n")
      message(FATAL_ERROR "${ARGN}: unexpected message: ${err}")
    endif()
  endfunction()
  set(i import ${w}/cat ${DATA}/stars.txt)
  usage_error("--columns needs a value" ${i} --columns)
  usage_error("--columns needs KEY=NAME pairs, not 'ra'" ${i} --columns ra)
  usage_error("--columns needs KEY=NAME pairs, not ''" ${i} --columns ra=A,,dec=B)
  usage_error("--columns needs KEY=NAME pairs, not 'mag='" ${i} --columns mag=)
  usage_error("--columns: unknown key 'size' (keys: ra dec pos_e mag mag_e band class plate epoch mu)"
              ${i} --columns ra=A,size=B)
  usage_error("--columns names ra twice" ${i} --columns ra=A,dec=B --columns ra=C)
  usage_error("unknown option '--columns' for synth" synth ${w}/cat --columns ra=A)
  usage_error("unknown option '--stars' for import" ${i} --stars=5)
  usage_error("unknown option '--header' for synth" synth ${w}/cat --header)
  usage_error("--host-order takes no value" ${i} --host-order=1)
  usage_error("unknown option '--colour'" ${i} --colour=red)
  usage_error("--truth needs a value" synth ${w}/cat --truth)
  usage_error("import needs DIR and TABLE" import ${w}/cat)
  no_catalogue(${w}/cat)

elseif(CASE STREQUAL "options")
  # --opt=value as --opt value; --help and --version on standard output;
  # the summary on standard error unless --quiet.
  run(0 ${TAVMAKE} --help)
  if(NOT out MATCHES "^Usage:\n  tavmake synth DIR" OR NOT err STREQUAL "")
    message(FATAL_ERROR "--help: ${out}${err}")
  endif()
  run(0 ${TAVMAKE} --version)
  if(NOT out MATCHES "^tavmake [0-9]+\\.[0-9]+\\.[0-9]+\n$" OR NOT err STREQUAL "")
    message(FATAL_ERROR "--version: ${out}${err}")
  endif()
  run(0 ${TAVMAKE} synth ${w}/a --stars=300 --seed=7 --truth=${w}/a.txt)
  expect_summary(${w}/a "300 stars" "[0-9]+")
  run(0 ${TAVMAKE} synth --quiet ${w}/b --stars 300 --seed 7 --truth ${w}/b.txt)
  expect_err("")
  file(SHA256 ${w}/a.txt a)
  file(SHA256 ${w}/b.txt b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "--seed=7 and --seed 7 differ")
  endif()
  # The tables in DIR (Tav_Lum) and in DIR/bin (tav), the same bytes.
  foreach(t regions.bin regions.ind)
    file(SHA256 ${w}/a/${t} x)
    file(SHA256 ${w}/a/bin/${t} y)
    if(NOT x STREQUAL y)
      message(FATAL_ERROR "${t} and bin/${t} differ")
    endif()
  endforeach()

elseif(CASE STREQUAL "text_columns")
  # An astropy CSV: a header row, quoted fields, four columns named by
  # --columns, the other fields at their defaults; searched with TAVDAT
  # alone.
  run(0 ${TAVMAKE} import ${w}/gaia ${DATA}/gaia.csv
      --columns ra=RA_ICRS,dec=DE_ICRS --columns=mag=Gmag,mag_e=e_Gmag)
  expect_summary(${w}/gaia "3 stars" 3)
  search(${w}/gaia -c 83.82208 -5.39111 -r 1 -s)
  set(star "0480200001 083.82208 -05.39111   0.0  4.00 0.00  0 0      F;   0.00   0\n")
  if(NOT out STREQUAL "${star}" OR NOT err STREQUAL "")
    message(FATAL_ERROR "search of the CSV catalogue:\n${out}${err}")
  endif()
  # Without --columns the header has no column for ra.
  run(1 ${TAVMAKE} import ${w}/c ${DATA}/gaia.csv)
  expect_err("tavmake: ${DATA}/gaia.csv: no column 'ra_deg' or 'RA' (for ra)\n")
  # The same stars by column number, blank-separated, no header; and a
  # tab-separated table whose header uses the ten-column names, with
  # empty fields (a plate of none, a missing epoch).
  file(WRITE ${w}/num.txt "# RA DEC G\n83.82208 -5.39111 4.0\n")
  run(0 ${TAVMAKE} import ${w}/num ${w}/num.txt --columns ra=1,dec=2,mag=3 -q)
  search(${w}/num -c 83.82208 -5.39111 -r 1 -s)
  if(NOT out STREQUAL "${star}")
    message(FATAL_ERROR "numbered columns:\n${out}${err}")
  endif()
  file(WRITE ${w}/t.tsv "mag\tra_deg\tdec_deg\tplate\tepoch\tclass\n"
       "4.0\t83.82208\t-5.39111\t\t\t3\n12.5\t10\t20\t\"A 1\"\t1990.5\t0\n")
  run(1 ${TAVMAKE} import ${w}/tsv ${w}/t.tsv)
  expect_err("${w}/t.tsv:3: plate 'A 1' is not 0 to 4 printable characters (no '_')\n"
             "tavmake: ${w}/t.tsv: 1 bad row, no catalogue written\n")
  file(WRITE ${w}/t.tsv "mag\tra_deg\tdec_deg\tplate\tepoch\tclass\n"
       "4.0\t83.82208\t-5.39111\t\t\t3\n")
  run(0 ${TAVMAKE} import ${w}/tsv ${w}/t.tsv --truth ${w}/tsv.txt -q)
  file(READ ${w}/tsv.txt truth)
  if(NOT truth MATCHES "^4802 1 83.822[0-9]* -5.391[0-9]* 0 4 0 0 3 ____ 0 F\n$")
    message(FATAL_ERROR "TSV import: ${truth}")
  endif()
  # --header takes a first row of numbers as names.
  file(WRITE ${w}/h.csv "1,2,3\n83.82208,-5.39111,4.0\n")
  run(0 ${TAVMAKE} import ${w}/h ${w}/h.csv --header --columns ra=1,dec=2,mag=3 -q)
  # Rows that cannot be read, each reported with its line; nothing written.
  file(WRITE ${w}/bad.csv "RA,DEC,MAG\n10,20\n\"10,20,12\n\"10\"x,20,12\n"
       "10,20,12,13\n\"1\"\"0\",20,12\n")
  run(1 ${TAVMAKE} import ${w}/bad ${w}/bad.csv)
  expect_err("${w}/bad.csv:2: expected 3 columns, found 2\n"
             "${w}/bad.csv:3: quoted field 1 not closed on its line\n"
             "${w}/bad.csv:4: text after the closing quote of field 1\n"
             "${w}/bad.csv:5: expected 3 columns, found 4\n"
             "${w}/bad.csv:6: RA '1\"0' is not a number from 0 to 360\n"
             "tavmake: ${w}/bad.csv: 5 bad rows, no catalogue written\n")
  run(1 ${TAVMAKE} import ${w}/bad ${DATA}/stars.txt --columns ra=RA)
  expect_err("tavmake: ${DATA}/stars.txt: --columns names 'RA' (for ra), and the table has no header row: give a column number, or --header\n")
  no_catalogue(${w}/bad)
  no_catalogue(${w}/c)

elseif(CASE STREQUAL "hostile")
  # Damaged and unusual input: each row of this table once failed late,
  # silently, or by removing what was not tavmake's.
  set(s --stars 300 -q)
  # --truth through a link to a device that fails every write: the run
  # fails, the link is kept; a pipe or device is written straight into.
  file(CREATE_LINK /dev/full ${w}/full SYMBOLIC)
  run(1 ${TAVMAKE} synth ${w}/t1 ${s} --truth ${w}/full)
  expect_err("tavmake: ${w}/full: No space left on device\n")
  if(NOT IS_SYMLINK ${w}/full)
    message(FATAL_ERROR "the --truth link was removed")
  endif()
  no_catalogue(${w}/t1)
  file(CREATE_LINK /dev/null ${w}/null SYMBOLIC)
  run(0 ${TAVMAKE} synth ${w}/t2 ${s} --truth ${w}/null)
  if(NOT IS_SYMLINK ${w}/null OR NOT EXISTS ${w}/t2/bin/regions.bin)
    message(FATAL_ERROR "--truth into /dev/null")
  endif()
  # A regular truth file is replaced only by a build that succeeds.
  file(WRITE ${w}/keep.txt "mine\n")
  run(1 ${TAVMAKE} synth ${w}/t2 ${s} --truth ${w}/keep.txt)
  file(READ ${w}/keep.txt keep)
  file(GLOB left ${w}/keep.txt.tmp-*)
  if(NOT keep STREQUAL "mine\n" OR left)
    message(FATAL_ERROR "a failed run changed the truth file: ${keep} ${left}")
  endif()
  run(1 ${TAVMAKE} synth ${w}/t3 ${s} --truth ${w})
  expect_err("tavmake: ${w}: is a directory\n")
  no_catalogue(${w}/t3)

  # Targets, checked before any work: a link to an empty directory is
  # built through; a dangling link, '.', and a missing parent are refused.
  file(MAKE_DIRECTORY ${w}/real)
  file(CREATE_LINK real ${w}/lnk SYMBOLIC)
  run(0 ${TAVMAKE} synth ${w}/lnk ${s})
  if(NOT IS_SYMLINK ${w}/lnk OR NOT EXISTS ${w}/real/regions.bin)
    message(FATAL_ERROR "link to an empty directory not built through")
  endif()
  file(CREATE_LINK nowhere ${w}/dangling SYMBOLIC)
  run(1 ${TAVMAKE} synth ${w}/dangling ${s})
  expect_err("tavmake: ${w}/dangling: a symbolic link to nothing (No such file or directory)\n")
  foreach(d . ${w}/real/.. ${w}/real/./)
    run(1 ${TAVMAKE} synth ${d} ${s})
    expect_err("tavmake: ${d}: cannot be replaced by a catalogue, name the directory to build\n")
  endforeach()
  run(1 ${TAVMAKE} synth ${w}/no/cat ${s})
  expect_err("tavmake: ${w}/no: No such file or directory\n")
  file(WRITE ${w}/file "x")
  run(1 ${TAVMAKE} synth ${w}/file/cat ${s})
  expect_err("tavmake: ${w}/file/cat: Not a directory\n")
  file(GLOB left ${w}/*.tmp-*)
  if(left)
    message(FATAL_ERROR "left behind: ${left}")
  endif()

  # Temporary directories of builds that died are removed by the next run
  # into the same parent, and it says so; one whose lock is held (here by
  # flock(1) around the run) is a build still running and stays.
  file(MAKE_DIRECTORY ${w}/p/old.tmp-AAAAAA/N0000 ${w}/p/live.tmp-BBBBBB)
  file(WRITE ${w}/p/old.tmp-AAAAAA/.tavmake-lock "")
  file(WRITE ${w}/p/live.tmp-BBBBBB/.tavmake-lock "")
  file(MAKE_DIRECTORY ${w}/p/other.tmp-CCCCCC)  # not tavmake's: no lock file
  find_program(FLOCK flock)
  if(FLOCK)
    run(0 ${FLOCK} ${w}/p/live.tmp-BBBBBB/.tavmake-lock ${TAVMAKE} synth ${w}/p/new --stars 30)
  else()
    file(REMOVE_RECURSE ${w}/p/live.tmp-BBBBBB)
    run(0 ${TAVMAKE} synth ${w}/p/new --stars 30)
  endif()
  if(NOT err MATCHES "^tavmake: ${w}/p/old.tmp-AAAAAA: removed, left by a build that is no longer running\ntavmake: ${w}/p/new: 30 stars")
    message(FATAL_ERROR "stale directory not reported:\n${err}")
  endif()
  if(EXISTS ${w}/p/old.tmp-AAAAAA OR NOT EXISTS ${w}/p/other.tmp-CCCCCC
     OR (FLOCK AND NOT EXISTS ${w}/p/live.tmp-BBBBBB) OR EXISTS ${w}/p/new/.tavmake-lock)
    message(FATAL_ERROR "wrong temporary directories removed")
  endif()

  # Table contents: a NUL ends no number and is shown in a plate, a long
  # field is shown by its start, -0 is the year 0 as 0 is.
  string(REPEAT "A" 5000 long)
  file(WRITE ${w}/long.txt "10 20 0.3 12.5 0.05 1 0 ${long} 1990 F\n")
  execute_process(COMMAND sh -c "printf '10\\0zzz 20 0.3 12.5 0.05 1 0 A1 1990 F\\n10 20 0.3 12.5 0.05 1 0 A\\0B 1990 F\\n' > nul.txt"
                  WORKING_DIRECTORY ${w})
  run(1 ${TAVMAKE} import ${w}/c ${w}/nul.txt)
  expect_err("${w}/nul.txt:1: ra_deg '10\\x00zzz' is not a number from 0 to 360\n"
             "${w}/nul.txt:2: plate 'A\\x00B' is not 1 to 4 printable characters (no '_')\n"
             "tavmake: ${w}/nul.txt: 2 bad rows, no catalogue written\n")
  run(1 ${TAVMAKE} import ${w}/c ${w}/long.txt)
  expect_err("${w}/long.txt:1: plate 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA... (5000 bytes)' is not 1 to 4 printable characters (no '_')\n"
             "tavmake: ${w}/long.txt: 1 bad row, no catalogue written\n")
  file(WRITE ${w}/zero.txt "10 20 0.3 12.5 0.05 1 0 A1 -0 F\n10.01 20 0.3 12.5 0.05 1 0 A1 0 F\n")
  run(0 ${TAVMAKE} import ${w}/zero ${w}/zero.txt --truth ${w}/zero.truth -q)
  file(STRINGS ${w}/zero.truth lines)
  if(NOT lines MATCHES "^1193 1 10 20 [^;]* __A1 -2000 F;1193 2 10.0[0-9]* 20 [^;]* __A1 -2000 F$")
    message(FATAL_ERROR "epochs -0 and 0: ${lines}")
  endif()
  # A directory as the table; a line without end.
  run(1 ${TAVMAKE} import ${w}/c ${w})
  expect_err("tavmake: ${w}: is a directory, not a table\n")
  string(REPEAT "9" 9000 huge)
  file(WRITE ${w}/huge.txt "10 20 0.3 12.5 0.05 1 0 A1 1990 F\n${huge}\n")
  run(1 ${TAVMAKE} import ${w}/c ${w}/huge.txt)
  expect_err("${w}/huge.txt:2: line longer than 8192 bytes\n"
             "tavmake: ${w}/huge.txt: 1 bad row, no catalogue written\n")
  if(EXISTS /dev/zero)
    run(1 ${TAVMAKE} import ${w}/c /dev/zero)
    expect_err("/dev/zero:1: line longer than 8192 bytes\n"
               "tavmake: /dev/zero: 1 bad row, no catalogue written\n")
  endif()
  no_catalogue(${w}/c)

else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()
file(REMOVE_RECURSE ${w})
