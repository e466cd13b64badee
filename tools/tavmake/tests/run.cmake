# tavmake end-to-end cases, run as cmake -P with TAVMAKE, CHECK, DATA, WORK
# and CASE set.
cmake_policy(SET CMP0007 NEW)  # empty lines of a table stay list items
# With TMPDIR set (test.sh puts it in memory) the scratch goes there, in a
# directory of each build tree's own, so that two builds' runs never meet.
if(NOT "$ENV{TMPDIR}" STREQUAL "")
  string(MD5 tree "${WORK}")
  string(SUBSTRING "${tree}" 0 12 tree)
  set(WORK "$ENV{TMPDIR}/tavmake-test-${tree}")
endif()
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
  # The first 10 bad rows shown, all 12 counted.
  foreach(line 3 4 5 6 7 8 9 10 11 12)
    if(NOT err MATCHES "(^|\n)${DATA}/bad.txt:${line}: [^\n]+\n")
      message(FATAL_ERROR "line ${line} not reported:\n${err}")
    endif()
  endforeach()
  string(REGEX MATCHALL "bad.txt:[0-9]+:" reported "${err}")
  list(LENGTH reported n)
  if(NOT n EQUAL 10)
    message(FATAL_ERROR "${n} rows reported, 10 expected:\n${err}")
  endif()
  if(NOT err MATCHES "\ntavmake: ${DATA}/bad.txt: more bad rows, not shown\n")
    message(FATAL_ERROR "the rows not shown are not told:\n${err}")
  endif()
  if(NOT err MATCHES "12 bad rows, no catalogue written")
    message(FATAL_ERROR "no summary:\n${err}")
  endif()
  no_catalogue(${w}/cat)

elseif(CASE STREQUAL "import_checks")
  # Inputs as they come, each with its whole standard error and status;
  # nothing is written when the import fails.
  function(check name rc want)  # ARGN: the table's lines, then OPTS and options
    list(FIND ARGN OPTS at)
    set(opts)
    if(at GREATER -1)
      list(SUBLIST ARGN ${at} -1 opts)
      list(REMOVE_AT opts 0)
      list(SUBLIST ARGN 0 ${at} ARGN)
    endif()
    list(JOIN ARGN "\n" text)
    if(ARGN)
      string(APPEND text "\n")
    endif()
    file(WRITE ${w}/${name}.txt "${text}")
    run(${rc} ${TAVMAKE} import ${w}/${name} ${w}/${name}.txt -q ${opts})
    string(REPLACE "@" "${w}/${name}.txt" want "${want}")
    expect_err("${want}")
    if(NOT rc EQUAL 0)
      no_catalogue(${w}/${name})
    endif()
  endfunction()
  set(s "0.1 12 0.05 0 0 A1 - F")
  check(hex 1 "@:1: ra_deg '0x10' is not a number from 0 to 360\n@:2: dec_deg '0x1p4' is not a number from -90 to +90\n@:3: mag 'inf' is not a number from -100 to 100\ntavmake: @: 3 bad rows, no catalogue written\n"
        "0x10,10,0.1,12,0.05,0,0,A1,-,F" "10 0x1p4 ${s}" "10 10 0.1 inf 0.05 0 0 A1 - F")
  check(empty 1 "tavmake: no stars in @\n")
  check(header_only 1 "tavmake: no stars in @\n" "ra,dec,mag" "# nothing")
  check(comments 1 "tavmake: no stars in @\n" "# a" "" "  # b")
  check(all_skipped 1 "@:1: expected 10 columns, found 2\ntavmake: no stars in @\n" "1 2" OPTS --skip-invalid)
  check(masked 1 "@:2: mag '' is not a number from -100 to 100 (--mag-missing sets one)\n@:3: mag 'NaN' is not a number from -100 to 100 (--mag-missing sets one)\n@:4: mag_err '' is not a number from 0 to 100 (--mag-missing sets one)\ntavmake: @: 3 bad rows, no catalogue written\n"
        "ra,dec,mag,mag_err" "10,20,,0.1" "11,20,NaN,0.1" "12,20,12," "13,20,12,0.1")
  check(masked_set 0 "" "ra,dec,mag,mag_err" "10,20,,0.1" "11,20,NaN,0.1" "12,20,12," OPTS --mag-missing 15,0
        --truth ${w}/masked.truth)
  file(STRINGS ${w}/masked.truth lines)
  if(NOT lines MATCHES "^1193 1 10 20 0 15 0.100000001 [^;]*;1195 1 11 20 0 15 0.100000001 [^;]*;1196 1 12 20 0 12 0 ")
    message(FATAL_ERROR "--mag-missing 15,0: ${lines}")
  endif()
  # RA 360 is RA 0; the poles are positions like any other.
  check(edges 0 "" "360 10 ${s}" "10 90 ${s}" "20 -90 ${s}" OPTS --truth ${w}/edges.truth)
  file(STRINGS ${w}/edges.truth lines)
  if(NOT lines MATCHES "^594 1 0 10 [^;]*;4616 1 10 90 [^;]*;9493 1 20 -90 [^;]*$")
    message(FATAL_ERROR "ra 360, dec +-90: ${lines}")
  endif()
  run(0 ${CHECK} ${w}/edges --table ${w}/edges.txt)
  # One region given 16384 stars: one line for it; with --skip-invalid the
  # faintest (line 5, mag 19) is the one left out.
  # (Built a few hundred rows at a time: appending each row to the whole
  # copies it every time.)
  set(many "100.01 20 ${s}")
  set(rows "")
  foreach(i RANGE 2 16384)
    if(i EQUAL 5)
      string(APPEND rows "\n100.0${i} 20 0.1 19 0.05 0 0 A1 - F")
    else()
      string(APPEND rows "\n100.0${i} 20 ${s}")
    endif()
    math(EXPR k "${i} % 256")
    if(k EQUAL 0 OR i EQUAL 16384)
      string(APPEND many "${rows}")
      set(rows "")
    endif()
  endforeach()
  check(full 1 "tavmake: @: region 1331 would hold 16384 stars, more than 16383: no catalogue written\n" "${many}")
  check(full_skip 0 "tavmake: @: region 1331 would hold 16384 stars: the brightest 16383 kept, 1 skipped\n"
        "${many}" OPTS --skip-invalid --truth ${w}/full.truth)
  file(READ ${w}/full.truth truth)
  if(truth MATCHES " 19 0.05" OR NOT truth MATCHES "1331 16383 ")
    message(FATAL_ERROR "--skip-invalid kept the faint star, or not 16383 stars")
  endif()
  # --skip-invalid on the bad rows of bad.txt: the first 10 shown, the
  # count in the summary.
  run(0 ${TAVMAKE} import ${w}/skip ${DATA}/bad.txt --skip-invalid)
  string(REGEX REPLACE "[0-9]+\\.[0-9][0-9] s" "T s" err "${err}")
  set(b ${DATA}/bad.txt)
  expect_err("${b}:3: band_code '2' is not one of 0 1 3 4 6 8 10 11 12 13 14 16 18\n"
             "${b}:4: expected 10 columns, found 9\n"
             "${b}:5: ra_deg '360.5' is not a number from 0 to 360\n"
             "${b}:6: plate 'P00001' is not 1 to 4 printable characters (no '_')\n"
             "${b}:7: multiplicity 'X' is not T, F, 1 or 0\n"
             "${b}:8: class '8' is not a number from 0 to 7\n"
             "${b}:9: dec_deg '91' is not a number from -90 to +90\n"
             "${b}:10: plate 'P_01' is not 1 to 4 printable characters (no '_')\n"
             "${b}:11: epoch '12000' is neither '-' nor a year from 0 to 9999.999\n"
             "${b}:12: mag '12x' is not a number from -100 to 100\n"
             "tavmake: ${b}: more rows skipped, not shown\n"
             "tavmake: ${w}/skip: 17 stars, 9537 regions (2 with stars), T s, 12 rows skipped\n")

  # A line without end cannot be skipped: the rows before it are not the
  # whole table.
  if(EXISTS /dev/zero)
    run(1 ${TAVMAKE} import ${w}/zero /dev/zero --skip-invalid)
    expect_err("/dev/zero:1: a record longer than 8192 bytes\n"
               "tavmake: /dev/zero: cannot skip a record longer than 8192 bytes, no catalogue written\n")
    no_catalogue(${w}/zero)
  endif()

  # The precision report: magnitudes spanning 20.5 mag are kept at 0.02,
  # which changes 15.5086 (15.50, not 15.51) and the errors; without the
  # 21.0 star they keep 0.01 and nothing is reported.
  set(r1 "213.9153 +19.1824 0.1 0.5 0.05 0 0 A001 - F")
  set(r2 "213.92 +19.19 0.1 15.5086 0.047 0 0 A001 - F")
  set(r3 "213.93 +19.20 0.1 21.0 0.05 0 0 A001 - F")
  set(lost "tavmake: @: magnitude of 1 star in 1 region kept coarser than 0.01 mag (at steps up to 0.02)\ntavmake: @: magnitude error of 3 stars in 1 region kept coarser than 0.01 mag (at steps up to 0.02)\n")
  check(span 0 "${lost}" "${r1}" "${r2}" "${r3}" OPTS --truth ${w}/span.truth)
  file(STRINGS ${w}/span.truth lines)
  if(NOT lines MATCHES "^1505 1 [^;]* 0.5 0.0599999987 [^;]*;1505 2 [^;]* 15.5 0.0399999991 [^;]*;1505 3 [^;]* 21 0.0599999987 ")
    message(FATAL_ERROR "span of 20.5 mag: ${lines}")
  endif()
  check(span_strict 1 "${lost}tavmake: @: --strict-precision: no catalogue written\n" "${r1}" "${r2}" "${r3}"
        OPTS --strict-precision)
  check(span_ok 0 "" "${r1}" "${r2}" OPTS --strict-precision --truth ${w}/ok.truth)
  file(STRINGS ${w}/ok.truth lines)
  if(NOT lines MATCHES "^1505 1 [^;]* 0.5 0.0500000007 [^;]*;1505 2 [^;]* 15.5100002 0.0500000007 ")
    message(FATAL_ERROR "span of 15 mag: ${lines}")
  endif()
  # Magnitudes from 0.9 to 21.3 keep 0.01: the frame starts at 0.9, not 0.
  check(span_shifted 0 "" "213.9153 +19.1824 0.1 0.9 0.05 0 0 A001 - F"
        "213.93 +19.20 0.1 21.34 0.05 0 0 A001 - F" OPTS --strict-precision)
  check(pos_e 0 "tavmake: @: position error of 1 star in 1 region kept coarser than 0.01 arcsec (at steps up to 0.02)\n"
        "213.9153 +19.1824 7 12 0.05 0 0 A001 - F" "213.93 +19.20 0.13 12 0.05 0 0 A001 - F")

  # ids.tsv: a CSV with a header row, the identifier as read (blanks
  # around an unquoted one dropped, quoted text kept as it is, empty kept),
  # rows as the messages count lines; the rows it cannot hold are bad.
  check(ids 0 "" "# a catalogue" "Name,RA,DEC,MAG" "\" HD 1 \",10,20,5" "  b ,200,-30,6" ",10.001,20,7" "4,10.002,20,8"
        "\"HD 1\",10.003,20,9" OPTS --id-column name)
  file(READ ${w}/ids/ids.tsv ids)
  set(want "region\tnumber\trow\tsource_id\n1193\t1\t3\t HD 1 \n1193\t2\t5\t\n1193\t3\t6\t4\n1193\t4\t7\tHD 1\n6733\t1\t4\tb\n")
  if(NOT ids STREQUAL want)
    message(FATAL_ERROR "ids.tsv:\n${ids}expected:\n${want}")
  endif()
  string(REPEAT "x" 256 long)
  # Control characters (ESC, VT, DEL as well as tab) would reach terminals
  # and could not be looked up: refused, each on its line.
  string(ASCII 27 esc)
  string(ASCII 11 vt)
  string(ASCII 127 del)
  check(ids_bad 1 "@:2: id 'a\\x09b' holds a control character\n@:3: id 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... (256 bytes)' is longer than 255 bytes\n@:4: id 'e\\x1B1' holds a control character\n@:5: id 'v\\x0Bw' holds a control character\n@:6: id 'd\\x7F' holds a control character\ntavmake: @: 5 bad rows, no catalogue written\n"
        "id,ra,dec,mag" "\"a\tb\",10,20,5" "${long},10,20,5" "e${esc}1,10,20,5" "v${vt}w,10,20,5"
        "\"d${del}\",10,20,5" "c,10,20,5" OPTS --id-column=1)
  check(ids_none 1 "tavmake: @: no column 'src' (for --id-column)\n" "id,ra,dec,mag" "a,10,20,5" OPTS --id-column src)
  check(no_ids 0 "" "ra,dec,mag" "10,20,5")
  if(EXISTS ${w}/no_ids/ids.tsv)
    message(FATAL_ERROR "ids.tsv without --id-column")
  endif()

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
  foreach(v 0x1 nan -1 101 "" 1, ,0 5,-1)
    usage_error("--mag-missing needs V (0 to 100) or M,E (M from -100 to 100, E from 0 to 100)"
                ${i} --mag-missing=${v})
  endforeach()
  usage_error("--id-column needs a column name or number" ${i} --id-column=)
  usage_error("unknown option '--skip-invalid' for synth" synth ${w}/cat --skip-invalid)
  usage_error("unknown option '--colour'" ${i} --colour=red)
  usage_error("--truth needs a value" synth ${w}/cat --truth)
  usage_error("import needs DIR and TABLE" import ${w}/cat)
  foreach(v 0 1025 -2 4x "")
    usage_error("--threads needs a whole number from 1 to 1024, not '${v}'" ${i} --threads=${v})
  endforeach()
  foreach(v 63K 3G 12Q "")
    usage_error("--memory needs a size from 64K to 2G, such as 256M, not '${v}'" ${i} --memory=${v})
  endforeach()
  usage_error("unknown option '--threads' for synth" synth ${w}/cat --threads 2)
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
  # A quoted field may hold line ends (RFC 4180); one never closed runs to
  # the end of the table.
  file(WRITE ${w}/bad.csv "RA,DEC,MAG\n10,20\n\"10\"x,20,12\n"
       "10,20,12,13\n\"1\"\"0\",20,12\n\"10\n\",20,12\n\"10,20,12\n10,20,12\n")
  run(1 ${TAVMAKE} import ${w}/bad ${w}/bad.csv)
  expect_err("${w}/bad.csv:2: expected 3 columns, found 2\n"
             "${w}/bad.csv:3: text after the closing quote of field 1\n"
             "${w}/bad.csv:4: expected 3 columns, found 4\n"
             "${w}/bad.csv:5: RA '1\"0' is not a number from 0 to 360\n"
             "${w}/bad.csv:6: RA '10\\x0A' is not a number from 0 to 360\n"
             "${w}/bad.csv:8: quoted field 1 is not closed\n"
             "tavmake: ${w}/bad.csv: 6 bad rows, no catalogue written\n")
  run(1 ${TAVMAKE} import ${w}/bad ${DATA}/stars.txt --columns ra=RA)
  expect_err("tavmake: ${DATA}/stars.txt: --columns names 'RA' (for ra), and the table has no header row: give a column number, or --header\n")
  no_catalogue(${w}/bad)
  no_catalogue(${w}/c)

elseif(CASE STREQUAL "values")
  # Sexagesimal positions with blanks and with colons, and constant fields
  # from --set, stored exactly as the decimal table with those columns; a
  # right ascension in decimal hours with --ra-unit hours.
  file(WRITE ${w}/sexa.csv "name,ra,dec,mag\n"
       "Sirius,06 45 08.92,-16 42 58.0,-1.46\nVega,18:36:56.34,+38:47:01.3,0.03\n"
       "Polaris,\"02 31 49.09\",+89 15 50.8,2.02\nZero,24 00 00,-00 30 00,5\n")
  file(WRITE ${w}/deci.csv
       "ra_deg,dec_deg,mag,band_code,plate,epoch,pos_err_arcsec,multiplicity,mag_err,class\n"
       "101.28716666666666,-16.71611111111111,-1.46,4,BSC,1991.25,0.1,T,0.02,3\n"
       "279.23474999999996,38.78369444444444,0.03,4,BSC,1991.25,0.1,T,0.02,3\n"
       "37.95454166666667,89.2641111111111,2.02,4,BSC,1991.25,0.1,T,0.02,3\n"
       "0,-0.5,5,4,BSC,1991.25,0.1,T,0.02,3\n")
  file(WRITE ${w}/hours.csv "ra,dec,mag\n6.752477777777778,-16.71611111111111,-1.46\n"
       "18.61565,38.78369444444444,0.03\n2.530302777777778,89.2641111111111,2.02\n"
       "24,-0.5,5\n")
  set(consts --set band=4 --set plate=BSC --set epoch=1991.25 --set pos_e=0.1 --set mu=T
      --set mag_e=0.02 --set class=3)
  run(0 ${TAVMAKE} import ${w}/deci ${w}/deci.csv --truth ${w}/deci.txt -q)
  run(0 ${TAVMAKE} import ${w}/sexa ${w}/sexa.csv --columns ra=ra,dec=dec ${consts}
      --truth ${w}/sexa.txt -q)
  run(0 ${TAVMAKE} import ${w}/hours ${w}/hours.csv --columns ra=ra,dec=dec --ra-unit hours
      ${consts} --truth ${w}/hours.txt -q)
  file(READ ${w}/deci.txt want)
  string(REGEX MATCHALL "[^\n]* 0.0199999996 4 3 _BSC -8.75 T\n" lines "${want}")
  list(LENGTH lines n)
  if(NOT n EQUAL 4)
    message(FATAL_ERROR "the decimal table's truth:\n${want}")
  endif()
  foreach(t sexa hours)
    file(READ ${w}/${t}.txt got)
    if(NOT got STREQUAL want)
      message(FATAL_ERROR "${t}.csv stored otherwise than deci.csv:\n${got}\nwant:\n${want}")
    endif()
  endforeach()
  # Degrees written sexagesimally, with --ra-unit degrees.
  file(WRITE ${w}/deg.csv "ra,dec,mag\n101 17 13.8,-16 42 58.0,-1.46\n")
  run(0 ${TAVMAKE} import ${w}/deg ${w}/deg.csv --columns ra=ra,dec=dec --ra-unit degrees
      --truth ${w}/deg.txt -q)
  file(READ ${w}/deg.txt got)
  if(NOT got MATCHES "^5999 1 101.2871[0-9]* -16.7161[0-9]* ")
    message(FATAL_ERROR "sexagesimal degrees: ${got}")
  endif()
  # Positions that are not, each named with the form it should have.
  file(WRITE ${w}/bad.csv "ra,dec,mag\n06 61 00,0,1\n25 00 00,0,1\n6.5 30,0,1\n"
       "06 45 08,-91 00,1\n06:45:xx,0,1\n10,- 5 5 5 5,1\n")
  run(1 ${TAVMAKE} import ${w}/bad ${w}/bad.csv --columns ra=ra,dec=dec)
  set(hms "is not a right ascension in hours from 0 to 24 (HH MM SS.s or HH:MM:SS.s)")
  set(dms "is not a declination from -90 to +90 (sDD MM SS.s or sDD:MM:SS.s)")
  expect_err("${w}/bad.csv:2: ra '06 61 00' ${hms}\n${w}/bad.csv:3: ra '25 00 00' ${hms}\n"
             "${w}/bad.csv:4: ra '6.5 30' ${hms}\n${w}/bad.csv:5: dec '-91 00' ${dms}\n"
             "${w}/bad.csv:6: ra '06:45:xx' ${hms}\n${w}/bad.csv:7: dec '- 5 5 5 5' ${dms}\n"
             "tavmake: ${w}/bad.csv: 6 bad rows, no catalogue written\n")
  # Usage errors: a key --set does not take, a value no row could hold,
  # a key given twice or by --columns too, an unknown unit.
  set(keys "KEY one of pos_e mag_e band class plate epoch mu")
  foreach(c "--set;ra=10|--set needs KEY=VALUE, ${keys}, not 'ra=10'"
            "--set;band|--set needs KEY=VALUE, ${keys}, not 'band'"
            "--set;band=2|--set band '2' is not one of 0 1 3 4 6 8 10 11 12 13 14 16 18"
            "--set;plate=A_1|--set plate 'A_1' is not 0 to 4 printable characters (no '_')"
            "--set;band=4;--set;band=6|--set gives band twice"
            "--set;band=4;--columns;band=2|--set and --columns both give band"
            "--ra-unit;weeks|--ra-unit needs hours or degrees, not 'weeks'")
    string(REPLACE "|" ";" c "${c}")
    list(POP_BACK c msg)
    run(2 ${TAVMAKE} import ${w}/u ${w}/sexa.csv ${c})
    expect_err("tavmake: ${msg}\nTry 'tavmake --help'.\n")
  endforeach()
  no_catalogue(${w}/bad)
  no_catalogue(${w}/u)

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
  expect_err("${w}/huge.txt:2: a record longer than 8192 bytes\n"
             "tavmake: ${w}/huge.txt: 1 bad row, no catalogue written\n")
  if(EXISTS /dev/zero)
    run(1 ${TAVMAKE} import ${w}/c /dev/zero)
    expect_err("/dev/zero:1: a record longer than 8192 bytes\n"
               "tavmake: /dev/zero: 1 bad row, no catalogue written\n")
  endif()
  no_catalogue(${w}/c)

elseif(CASE STREQUAL "streaming")
  # Rows spilled into many sorted runs (--memory 64K) and merged back, the
  # regions packed on one thread or several, the table read from a pipe:
  # the same catalogue, byte for byte, and the same messages in the same
  # order as an import held in memory.
  # Region 1331 gets 16499 rows whose magnitudes go round 12.00 to 12.04,
  # the last 12.04: --skip-invalid keeps the 13199 brighter and the first
  # 3184 of 12.04 in table order. Regions 1193 and 6733 each get a 17th plate (the second
  # not shown: the skipped stars count towards the 10 rows shown); three
  # rows are bad; 3000 more rows spread over the sky; identifiers of many
  # lengths.
  set(table "source_id,ra,dec,mag,plate\n")
  set(rows "")
  foreach(i RANGE 1 19500)
    math(EXPR id "${i} * 7919 % (1 << ((${i} % 21) * 3 + 1))")
    if(i LESS_EQUAL 16499)
      math(EXPR m "${i} % 5")
      math(EXPR f "${i} % 100")
      string(APPEND rows "${id},100.0${f},20.0${f},12.0${m},A1\n")
    else()
      math(EXPR ra "${i} * 733 % 3600")
      math(EXPR de "${i} * 397 % 1790")
      math(EXPR ra_i "${ra} / 10")
      math(EXPR ra_f "${ra} % 10")
      math(EXPR de_i "${de} / 10 - 89")
      math(EXPR de_f "${de} % 10")
      string(APPEND rows "${id},${ra_i}.${ra_f},${de_i}.${de_f},13.5,B${ra_f}\n")
    endif()
    if(i EQUAL 2000 OR i EQUAL 9000 OR i EQUAL 18000)
      string(APPEND rows "x${i},100,20,bright,A1\n")
    endif()
    math(EXPR k "${i} % 256")
    if(k EQUAL 0 OR i EQUAL 19500)
      string(APPEND table "${rows}")
      set(rows "")
    endif()
  endforeach()
  foreach(p RANGE 1 17)
    string(APPEND table "p${p},10.0${p},20,11,P${p}\np${p}s,200.0${p},-30,11,P${p}\n")
  endforeach()
  file(WRITE ${w}/t.csv "${table}")

  # The whole catalogue as one hash, and standard error without the
  # summary's seconds.
  function(digest dir)
    file(GLOB_RECURSE files RELATIVE ${dir} ${dir}/*)
    list(SORT files)
    set(all "")
    foreach(f ${files})
      file(SHA256 ${dir}/${f} h)
      string(APPEND all "${f} ${h}\n")
    endforeach()
    string(SHA256 all "${all}")
    set(digest ${all} PARENT_SCOPE)
    string(REGEX REPLACE "[0-9]+\\.[0-9][0-9] s" "T s" e "${err}")
    string(REPLACE "${dir}" "DIR" e "${e}")
    set(msgs "${e}" PARENT_SCOPE)
  endfunction()
  set(opts --id-column source_id --skip-invalid --truth)
  run(0 ${TAVMAKE} import ${w}/ref ${w}/t.csv ${opts} ${w}/ref.truth --threads 1)
  digest(${w}/ref)
  set(ref ${digest})
  set(ref_msgs "${msgs}")
  set(b ${w}/t.csv)
  set(want "${b}:2002: mag 'bright' is not a number from -100 to 100\n"
           "${b}:9003: mag 'bright' is not a number from -100 to 100\n"
           "${b}:18004: mag 'bright' is not a number from -100 to 100\n"
           "${b}:19537: region 1193 already has 16 plates\n"
           "tavmake: ${b}: region 1331 would hold 16499 stars: the brightest 16383 kept, 116 skipped\n"
           "tavmake: DIR: 19416 stars, 9537 regions (2381 with stars), T s, 121 rows skipped\n")
  list(JOIN want "" want)
  if(NOT ref_msgs STREQUAL want)
    message(FATAL_ERROR "standard error:\n${ref_msgs}\nexpected:\n${want}")
  endif()
  # The stars kept in region 1331: every row of 12.00 to 12.03, and of
  # 12.04 the rows up to 15919 (3184 of them), in table order.
  file(STRINGS ${w}/ref/ids.tsv kept REGEX "^1331\t")
  set(n 0)
  set(last 0)
  foreach(l ${kept})
    string(REGEX REPLACE "^1331\t[0-9]+\t([0-9]+)\t.*" "\\1" line "${l}")
    math(EXPR i "${line} - 1")  # the row, past the header and bad rows
    foreach(bad 2002 9003)
      if(line GREATER bad)
        math(EXPR i "${i} - 1")
      endif()
    endforeach()
    math(EXPR m "${i} % 5")
    if(line LESS_EQUAL last OR (m EQUAL 4 AND i GREATER 15919))
      message(FATAL_ERROR "region 1331 keeps line ${line} after ${last}")
    endif()
    set(last ${line})
    math(EXPR n "${n} + 1")
  endforeach()
  if(NOT n EQUAL 16383)
    message(FATAL_ERROR "region 1331 keeps ${n} stars")
  endif()

  foreach(v "64K;1" "64K;4" "100K;7")
    list(GET v 0 mem)
    list(GET v 1 th)
    run(0 ${TAVMAKE} import ${w}/c${th} ${w}/t.csv ${opts} ${w}/c${th}.truth --memory ${mem} --threads ${th})
    digest(${w}/c${th})
    if(NOT digest STREQUAL ref OR NOT msgs STREQUAL ref_msgs)
      message(FATAL_ERROR "--memory ${mem} --threads ${th}: another catalogue, or:\n${msgs}")
    endif()
    file(SHA256 ${w}/c${th}.truth h1)
    file(SHA256 ${w}/ref.truth h2)
    if(NOT h1 STREQUAL h2)
      message(FATAL_ERROR "--memory ${mem} --threads ${th}: another truth file")
    endif()
  endforeach()
  # From a pipe, read once.
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${w}/t.csv
                  COMMAND ${TAVMAKE} import ${w}/pipe /dev/stdin ${opts} ${w}/pipe.truth --memory 64K
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  digest(${w}/pipe)
  if(NOT rc EQUAL 0 OR NOT digest STREQUAL ref)
    message(FATAL_ERROR "from a pipe: exit ${rc}, another catalogue\n${err}")
  endif()

  # A strict import fails whole after the spills, with the messages of one
  # held in memory; a record too long to read ends it the same way.
  run(1 ${TAVMAKE} import ${w}/strict ${w}/t.csv -q)
  set(strict_err "${err}")
  run(1 ${TAVMAKE} import ${w}/strict ${w}/t.csv -q --memory 64K --threads 3)
  if(NOT err STREQUAL strict_err OR NOT err MATCHES "tavmake: ${b}: 5 bad rows, no catalogue written\n$")
    message(FATAL_ERROR "strict, spilled:\n${err}\nin memory:\n${strict_err}")
  endif()
  no_catalogue(${w}/strict)
  string(REPEAT "9" 9000 huge)
  file(APPEND ${w}/t.csv "${huge}\n")
  run(1 ${TAVMAKE} import ${w}/long ${w}/t.csv -q --memory 64K --skip-invalid)
  if(NOT err MATCHES "cannot skip a record longer than 8192 bytes, no catalogue written\n$")
    message(FATAL_ERROR "a long record after the spills:\n${err}")
  endif()
  no_catalogue(${w}/long)
  # A spill that cannot be written (a file size limit, its signal ignored)
  # ends the import at once.
  execute_process(COMMAND sh -c "trap '' XFSZ; ulimit -f 64; exec \"$0\" import \"$1\" \"$2\" -q --memory 64K --skip-invalid"
                          ${TAVMAKE} ${w}/fsize ${w}/t.csv
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "^tavmake: the rows sorted in ${w}/fsize\\.tmp-[^:]*: File too large\n$")
    message(FATAL_ERROR "a spill past the file size limit: exit ${rc}\n${err}")
  endif()
  no_catalogue(${w}/fsize)

else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()
file(REMOVE_RECURSE ${w})
