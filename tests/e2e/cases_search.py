"""Searches on the hand-made catalogue: position and identifier queries,
every output format and sort column, limits, traces and the query loop.

The expected texts were checked line by line against the catalogue that
fixtures.basic() writes."""

CASES = [
    {
        'name': 'search.cone-sorted-mag-header',
        'cat': 'basic',
        'args': ['-h', '-c', '10', '+5', '-r', '10', '-s', '5'],
        'out': "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\n#          010.00000 +05.00000 \n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n",
    },
    {
        'name': 'search.cone-unsorted',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10'],
        'out': '{R}0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n',
    },
    {
        'name': 'search.annulus',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '2', '5', '-s', '11'],
        'out': '0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n',
    },
    {
        'name': 'search.annulus-slash',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '2/5', '-s', '11'],
        'out': '0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n',
    },
    {
        'name': 'search.mag-limits',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '-m', '10', '13', '-s', '-5'],
        'out': '0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n',
    },
    {
        'name': 'search.mag-limit-above-25',
        'cat': 'basic',
        'args': ['-c', '10.1', '+5.1', '-r', '1', '-m', '0', '30'],
        'out': '{R}0000100005 010.10000 +05.10000   0.0 26.00 0.00 16 0 A123 F;   0.00   0\n',
    },
    {
        'name': 'search.two-regions',
        'cat': 'basic',
        'args': ['-c', '15', '+5', '-r', '20', '-s', '2'],
        'out': '0000200001 015.05000 +05.00000   0.2 10.50 0.03  6 0 +017 F;   2.99  90\n',
    },
    {
        'name': 'search.sexagesimal-format',
        'cat': 'basic',
        'args': ['-h', '-p', '1', '-e+', '-c', '00', '40', '00', '+05', '-r', '10', '-s', '-4'],
        'out': "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa\n#          00 40 00.00 +05 00 00.0 \n0000100002 00 40 00.00 +05 06 00.0   1.2 14.50 0.20  4 3 +056 1991.250 T;   6.00   0\n0000100004 00 40 00.00 +04 57 00.0   0.7 13.00 0.09  0 0 B7   ........ F;   3.00 180\n0000100001 00 40 00.00 +05 00 00.0   0.3 12.00 0.05  1 0 +017 1989.500 F;   0.00   0\n0000100003 00 40 12.00 +05 00 00.0   0.1  9.25 0.01  3 0 A123 ........ F;   2.99  90\n",
    },
    {
        'name': 'search.short-formats',
        'cat': 'basic',
        'args': ['-h', '-p', '2', '-c', '10', '+5', '-r', '10', '-s', '6'],
        'out': "TAV-id      ra   (2000)   dec    mag      d'  pa\n#          010.00000 +05.00000 \n0000100003 010.05000 +05.00000  9.25;   2.99  90\n0000100001 010.00000 +05.00000 12.00;   0.00   0\n0000100004 010.00000 +04.95000 13.00;   3.00 180\n0000100002 010.00000 +05.10000 14.50;   6.00   0\n",
    },
    {
        'name': 'search.short-sexagesimal',
        'cat': 'basic',
        'args': ['-h', '-p', '3', '-e', '-c', '10', '+5', '-r', '10', '-s', '13'],
        'out': "TAV-id        ra   (2000)   dec      mag      d'  pa\n#          00 40 00.00 +05 00 00.0 \n0000100001 00 40 00.00 +05 00 00.0 12.00;   0.00   0\n0000100002 00 40 00.00 +05 06 00.0 14.50;   6.00   0\n0000100003 00 40 12.00 +05 00 00.0  9.25;   2.99  90\n0000100004 00 40 00.00 +04 57 00.0 13.00;   3.00 180\n",
    },
    {
        'name': 'search.epoch-plate-sort8',
        'cat': 'basic',
        'args': ['-h', '-e', '-c', '10', '+5', '-r', '10', '-s', '8'],
        'out': "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   epoch  mu     d'  pa\n#          010.00000 +05.00000 \n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 1989.500 F;   0.00   0\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 1991.250 T;   6.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 ........ F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 ........ F;   3.00 180\n",
    },
    {
        'name': 'search.epoch-plus-sort8',
        'cat': 'basic',
        'args': ['-h', '-e+', '-c', '10', '+5', '-r', '10', '-s', '8'],
        'out': "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa\n#          010.00000 +05.00000 \n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 1989.500 F;   0.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 ........ F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   ........ F;   3.00 180\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 1991.250 T;   6.00   0\n",
    },
    {
        'name': 'search.sort-plate-desc',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '-s', '-9'],
        'out': '0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n',
    },
    {
        'name': 'search.sort-mu',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '-s', '10'],
        'out': '0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n',
    },
    {
        'name': 'search.sort-pa',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '-s', '12'],
        'out': '0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n',
    },
    {
        'name': 'search.sort-band',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '-s', '7'],
        'out': '0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n',
    },
    {
        'name': 'search.sort-dec',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '-s', '3'],
        'out': '0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n',
    },
    {
        'name': 'search.format-4',
        'cat': 'basic',
        'args': ['-h', '-p', '4', '-c', '10', '+5', '-r', '10', '-s', '1'],
        'out': '\n#          010.00000 +05.00000   0.0  0.00 0.00  0 0  \n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F\n',
    },
    {
        'name': 'search.bit256-position',
        'cat': 'basic',
        'args': ['-h', '-p', '258', '-c', '10', '+5', '-r', '10', '-s', '1'],
        'out': "TAV-id      ra   (2000)   dec    mag      d'  pa\n#          010.00000 +05.00000 \n0000100001 010.00000 +05.00000 12.00;\n0000100002 010.00000 +05.10000 14.50;\n0000100003 010.05000 +05.00000  9.25;\n0000100004 010.00000 +04.95000 13.00;\n",
    },
    {
        'name': 'search.unsorted-truncated',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '-n', '2'],
        'out': '0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n####Output truncated to 2 records (-n option)\n',
    },
    {
        'name': 'search.unsorted-exact-limit',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '-n', '4'],
        'out': '0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n',
    },
    {
        'name': 'search.sorted-n',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '-n', '2', '-s', '5'],
        'out': '0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n',
    },
    {
        'name': 'search.n-zero-default',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '-n', '0', '-s', '5'],
        'out': '0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n',
    },
    {
        'name': 'search.n-takes-option-word',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '-n', '-s', '5'],
        'out': '',
        'err': '****Unknown option: 5\n',
        'status': 1,
    },
    {
        'name': 'search.restricted',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '1', '-n', '99999', '-s', '5'],
        'out': '####OUTPUT RESTRICTED to {LIM} stars####\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n',
    },
    {
        'name': 'search.wrap-window-high',
        'cat': 'basic',
        'args': ['-c', '359.995', '+3', '-r', '3', '-s', '2'],
        'out': '0059300002 000.01000 +03.00000   0.0 12.60 0.00  0 0 +017 F;   0.90  90\n0059300001 359.99000 +03.00000   0.0 12.50 0.00  0 0 +017 F;   0.30 270\n',
    },
    {
        'name': 'search.wrap-window-low',
        'cat': 'basic',
        'args': ['-c', '0.005', '+3', '-r', '3', '-s', '2'],
        'out': '0059300002 000.01000 +03.00000   0.0 12.60 0.00  0 0 +017 F;   0.30  90\n0059300001 359.99000 +03.00000   0.0 12.50 0.00  0 0 +017 F;   0.90 270\n',
    },
    {
        'name': 'search.crossing-region-star-past-360',
        'cat': 'basic',
        'args': ['-c', '0.5', '+3', '-r', '0.5'],
        'out': '{R}0059300003 000.50000 +03.00000   0.0 12.70 0.00  0 0 +017 T;   0.00   0\n',
    },
    {
        'name': 'search.north-pole-full-circle',
        'cat': 'basic',
        'args': ['-h', '-c', '0', '+90', '-r', '30', '-s', '2'],
        'out': "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\n#          000.00000 +90.00000 \n0461500001 010.00000 +89.90000   0.0 15.00 0.00  0 0 +017 F;   6.00 180\n0461500002 190.00000 +89.95000   0.0 15.50 0.00  0 0 +017 F;   3.00 180\n",
    },
    {
        'name': 'search.north-pole-crossing',
        'cat': 'basic',
        'args': ['-c', '100', '+89.9', '-r', '10', '-s', '11'],
        'out': '0461500002 190.00000 +89.95000   0.0 15.50 0.00  0 0 +017 F;   6.71  27\n0461500001 010.00000 +89.90000   0.0 15.00 0.00  0 0 +017 F;   8.49 315\n',
    },
    {
        'name': 'search.touching-pole',
        'cat': 'basic',
        'args': ['-c', '10', '+89.5', '-r', '30', '-s', '11'],
        'out': '0461500001 010.00000 +89.90000   0.0 15.00 0.00  0 0 +017 F;  24.00   0\n',
    },
    {
        'name': 'search.south-pole',
        'cat': 'basic',
        'args': ['-p', '1', '-c', '20', '-89.99', '-r', '5', '-s', '11'],
        'out': '0949000001 13 20 00.00 -89 57 00.0   0.0 16.00 0.00  0 0 +017 F;   3.60 180\n',
    },
    {
        'name': 'search.zero-radius',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '0'],
        'out': '{R}0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n',
    },
    {
        'name': 'search.inner-above-outer',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '10', '5'],
        'out': '{R}',
    },
    {
        'name': 'search.default-radius-verbose',
        'cat': 'basic',
        'args': ['-v', '-c', '10', '+5', '-s', '5'],
        'out': "!###Options: -v -c 10 +5 -s 5\n####Default 10' radius assumed\n!...Look in file: {D}N0000/0001.TAV\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n!---Tested 6 stars in 1 regions\n",
        'err': '----Path for files: TAVBIN={T}, TAVDAT={T}\n',
    },
    {
        'name': 'search.r-5arcmin-keeps-radii',
        'cat': 'basic',
        'args': ['-v', '-c', '10', '+5', '-r', '5arcmin', '-s', '5'],
        'out': '!###Options: -v -c 10 +5 -r 5arcmin -s 5\n!...Look in file: {D}N0000/0001.TAV\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n!---Tested 6 stars in 1 regions\n',
        'err': '----Path for files: TAVBIN={T}, TAVDAT={T}\n',
    },
    {
        'name': 'search.r-unit-word',
        'cat': 'basic',
        'args': ['-c', '10', '+5', '-r', '5', 'arcmin', '-s', '5'],
        'out': '0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n',
    },
    {
        'name': 'search.positional-one-word',
        'cat': 'basic',
        'args': ['10+5'],
        'out': '{R}0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n',
    },
    {
        'name': 'search.positional-radii',
        'cat': 'basic',
        'args': ['10+5', '7', '2'],
        'out': '{R}0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;   6.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n',
    },
    {
        'name': 'search.positional-two-word',
        'cat': 'basic',
        'args': ['10', '+5', '3.5'],
        'out': '{R}0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n',
    },
    {
        'name': 'search.positional-option-radius',
        'cat': 'basic',
        'args': ['10+5', '-v'],
        'out': '{R}0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n',
    },
    {
        'name': 'search.verbose-traces',
        'cat': 'basic',
        'args': ['-vv', '-h', '-c', '10', '+5', '-r', '4', '-s', '11'],
        'out': "!###Options: -vv -h -c 10 +5 -r 4 -s 11\nTAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\n#          010.00000 +05.00000 \n!...Look in file: {D}N0000/0001.TAV\n!....Read 72 bytes (6 records)\n!...(  0.0)  0.0\n!...(  3.0)  3.0  0.0\n!...(  3.0)  3.0  3.0  0.0\n!....Read 0 bytes (0 records)\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;   3.00 180\n!---Tested 6 stars in 1 regions\n",
        'err': '----Path for files: TAVBIN={T}, TAVDAT={T}\n',
    },
    {
        'name': 'search.verbose-unsorted',
        'cat': 'basic',
        'args': ['-v', '-c', '15', '+5', '-r', '20'],
        'out': '!###Options: -v -c 15 +5 -r 20\n{R}!...Look in file: {D}N0000/0001.TAV\n!...Look in file: {D}N0000/0002.TAV\n0000200001 015.05000 +05.00000   0.2 10.50 0.03  6 0 +017 F;   2.99  90\n!---Tested 7 stars in 2 regions\n',
        'err': '----Path for files: TAVBIN={T}, TAVDAT={T}\n',
    },
    {
        'name': 'search.vv-unsorted-stop',
        'cat': 'basic',
        'args': ['-vv', '-c', '10', '+5', '-r', '10', '-n', '1'],
        'out': '!###Options: -vv -c 10 +5 -r 10 -n 1\n!...Look in file: {D}N0000/0001.TAV\n!....Read 72 bytes (6 records)\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n####Output truncated to 1 records (-n option)\n!---Tested 6 stars in 1 regions\n',
        'err': '----Path for files: TAVBIN={T}, TAVDAT={T}\n',
    },
    {
        'name': 'id.single',
        'cat': 'basic',
        'args': ['-g', '01-00003'],
        'out': '{R}0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;\n\n',
    },
    {
        'name': 'id.whole-region',
        'cat': 'basic',
        'args': ['-g', '1', '-h'],
        'out': "{R}TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;\n0000100006 014.00000 +01.00000   0.0 11.00 0.00  0 0 +017 F;\n\n",
    },
    {
        'name': 'id.whole-region-wide-mag',
        'cat': 'basic',
        'args': ['-g', '1', '-m', '0', '30', '-s', '-5'],
        'out': '0000100005 010.10000 +05.10000   0.0 26.00 0.00 16 0 A123 F;\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;\n0000100006 014.00000 +01.00000   0.0 11.00 0.00  0 0 +017 F;\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;\n\n',
    },
    {
        'name': 'id.sort-dist-becomes-id',
        'cat': 'basic',
        'args': ['-g', '1', '-s', '-11', '-p', '1'],
        'out': '0000100006 00 56 00.00 +01 00 00.0   0.0 11.00 0.00  0 0 +017 F;\n0000100004 00 40 00.00 +04 57 00.0   0.7 13.00 0.09  0 0 B7   F;\n0000100003 00 40 12.00 +05 00 00.0   0.1  9.25 0.01  3 0 A123 F;\n0000100002 00 40 00.00 +05 06 00.0   1.2 14.50 0.20  4 3 +056 T;\n0000100001 00 40 00.00 +05 00 00.0   0.3 12.00 0.05  1 0 +017 F;\n\n',
    },
    {
        'name': 'id.region-zero',
        'cat': 'basic',
        'args': ['-g', '0'],
        'out': '{R}\n',
        'err': '{D}-----/0000.TAV: No such file or directory\n',
    },
    {
        'name': 'id.missing-region',
        'cat': 'basic',
        'args': ['-g', '00003-00001'],
        'out': '{R}\n',
        'err': '{D}N0000/0003.TAV: No such file or directory\n',
    },
    {
        'name': 'id.lines',
        'cat': 'basic',
        'args': ['-g', '-h'],
        'stdin': '00001-00002\n593\n# a comment\n\n46150000\n',
        'out': "{R}TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\n0000100002 010.00000 +05.10000   1.2 14.50 0.20  4 3 +056 T;\n\nTAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\n0059300001 359.99000 +03.00000   0.0 12.50 0.00  0 0 +017 F;\n0059300002 000.01000 +03.00000   0.0 12.60 0.00  0 0 +017 F;\n0059300003 000.50000 +03.00000   0.0 12.70 0.00  0 0 +017 T;\n\n# a comment\nTAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\n\nTAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\n\n",
        'err': '{D}-----/0000.TAV: No such file or directory\n{D}S8230/46150.TAV: No such file or directory\n',
    },
    {
        'name': 'id.lines-verbose',
        'cat': 'basic',
        'args': ['-v', '-g'],
        'stdin': '1-4\n593-00003\n',
        'out': "!###Options: -v -g\n{R}!...I got '1-4'\t= 0000100004\n!...Look in file: {D}N0000/0001.TAV\n0000100004 010.00000 +04.95000   0.7 13.00 0.09  0 0 B7   F;\n!---Tested 6 stars in 1 regions\n\n!...I got '593-00003'\t= 0059300003\n!...Look in file: {D}N0000/0593.TAV\n0059300003 000.50000 +03.00000   0.0 12.70 0.00  0 0 +017 T;\n!---Tested 3 stars in 1 regions\n\n",
        'err': '----Path for files: TAVBIN={T}, TAVDAT={T}\n',
    },
    {
        'name': 'id.g-with-file-not-read',
        'cat': 'basic',
        'args': ['-g', '1-1', '-f', '-'],
        'stdin': '1-2\n',
        'out': '{R}0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;\n\n',
    },
    {
        'name': 'loop.lines',
        'cat': 'basic',
        'args': ['-s', '5', '-r', '3'],
        'stdin': '# note\n10 +5\n!bang\n.5 +20\n\n  # x\nxyz\n10 00 00 +05 00 00\nquit\n10 +5\n',
        'out': "# note\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n\n!bang\n.5 +20\n!***Can't interpret ''\n!***Can't interpret '  # x'\n!***Can't interpret 'xyz'\n\n",
    },
    {
        'name': 'loop.lines-header',
        'cat': 'basic',
        'args': ['-h', '-p', '1', '-s', '5', '-r', '3'],
        'stdin': '10 +5\n0 40 00 +3\n',
        'out': "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl mu     d'  pa\n#          00 40 00.00 +05 00 00.0 \n0000100003 00 40 12.00 +05 00 00.0   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100001 00 40 00.00 +05 00 00.0   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n\nTAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl mu     d'  pa\n#          00 40 00.00 +03 00 00.0 \n\n",
    },
    {
        'name': 'loop.lines-verbose',
        'cat': 'basic',
        'args': ['-v', '-s', '5', '-r', '3'],
        'stdin': '# note\n10 +5\nbad\nQUITTING\n10 +5\n',
        'out': "!###Options: -v -s 5 -r 3\n!...I got '# note'\t# (ignored)\n!...I got '10 +5'\t= 010.0000 +5.0000\n!...Look in file: {D}N0000/0001.TAV\n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n!---Tested 6 stars in 1 regions\n\n!...I got 'bad'!***Can't interpret 'bad'\n",
        'err': '----Path for files: TAVBIN={T}, TAVDAT={T}\n',
        'only': 'unix',
    },
    {
        'name': 'loop.quitting',
        'cat': 'basic',
        'args': ['-s', '5'],
        'stdin': 'quitting\n10 +5\n',
        'out': '',
    },
    {
        'name': 'loop.blank-before-quit',
        'cat': 'basic',
        'args': ['-s', '5', '-r', '1'],
        'stdin': ' quit\n',
        'out': "!***Can't interpret ' quit'\n",
    },
    {
        'name': 'loop.long-line-pieces',
        'cat': 'basic',
        'args': ['-s', '5', '-r', '1'],
        'stdin': '10 +5                                                                                                                                                                                                                                                                                                            \n',
        'out': "0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n\n!***Can't interpret '                                                  '\n",
    },
]

R = "{R}"
STAR1 = "0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n"
CASES += [
    {"name": "search.mag-bounds-included", "cat": "basic",
     "args": ["-c", "10", "+5", "-r", "5", "-m", "12", "12", "-s", "5"], "out": STAR1},
    {"name": "search.verbose-in-the-middle", "cat": "basic",
     "args": ["-h", "-c", "10", "+5", "-v", "-r", "0.5", "-s", "5"],
     "out": "!###Options: -v -r 0.5 -s 5\n"
            "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\n"
            "#          010.00000 +05.00000 \n"
            "!...Look in file: {D}N0000/0001.TAV\n" + STAR1 +
            "!---Tested 6 stars in 1 regions\n",
     "err": "----Path for files: TAVBIN={B}, TAVDAT={T}\n"},
    # The Windows build stops only at "quit" in lower case.
    {"name": "loop.lines-verbose-win", "cat": "basic", "only": "win",
     "args": ["-v", "-s", "5", "-r", "3"], "stdin": "QUITTING\n10 +5\nquit\n10 +5\n",
     "out": "!###Options: -v -s 5 -r 3\n!...I got 'QUITTING'!***Can't interpret 'QUITTING'\n"
            "!...I got '10 +5'\t= 010.0000 +5.0000\n!...Look in file: N0000/0001.TAV\n"
            "0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n"
            + STAR1 + "!---Tested 6 stars in 1 regions\n\n",
     "err": "----Path for files: TAVBIN=, TAVDAT=\n"},
    {"name": "loop.Quit-per-build", "cat": "basic", "args": ["-s", "5", "-r", "0.1"],
     "stdin": "Quit\n10 +5\n",
     "out": {"unix": "", "win": "!***Can't interpret 'Quit'\n" + STAR1 + "\n"}},
    {"name": "loop.crlf-lines", "cat": "basic", "args": ["-s", "5", "-r", "0.1", "-g"],
     "stdin": "1-1\r\n", "out": STAR1.replace(";   0.00   0", ";") + "\n"},
    # Unix data directories: TAVDAT, the program name rule, the default.
    {"name": "dirs.program-name-rule", "only": "unix", "argv0": "/nonexistent/bin/tav.exe",
     "env": {"TAVDAT": None, "TAVBIN": None}, "args": ["-v", "-g", "1"],
     "out": "!###Options: -v -g 1\n",
     "err": "----Path for files: TAVBIN=/nonexistent/bin, TAVDAT=/nonexistent\n"
            "/nonexistent/bin/regions.bin: No such file or directory\n", "status": 1},
    {"name": "dirs.default", "only": "unix", "env": {"TAVDAT": None, "TAVBIN": None},
     "args": ["-g", "1"], "err": "/TAV/bin/regions.bin: No such file or directory\n",
     "status": 1},
    {"name": "dirs.tavbin-alone", "only": "unix", "cat": "basic", "env": {"TAVDAT": None},
     "args": ["-c", "10", "+5", "-r", "1", "-s", "5"],
     "err": "/TAV/N0000/0001.TAV: No such file or directory\n"},
    {"name": "dirs.tavdat-bin-default", "only": "unix", "cat": "basic",
     "env": {"TAVBIN": None}, "args": ["-g", "1"],
     "err": "{D}bin/regions.bin: No such file or directory\n", "status": 1},
    # A read error on the query input is not a normal end.
    {"name": "loop.read-error", "cat": "basic", "args": ["-f", "{D}N0000"],
     "out": {"unix": "{R}", "win": ""},
     "err": {"unix": "{D}N0000: Is a directory\n", "win": None}, "status": 1,
     "only": "unix"},
]

# The Windows build's order test: big-endian tables on a little-endian host
# are converted, the index once and every chunk as it is read.
CASES += [
    {"name": "swap.big-endian-tables", "only": "win", "cat": "basic", "keep_swap": True,
     "args": ["-v", "-c", "10", "+5", "-r", "0.1", "-s", "5"],
     "out": "!###Options: -v -c 10 +5 -r 0.1 -s 5\n!...Look in file: N0000/0001.TAV\n" + STAR1
            + "!---Tested 6 stars in 1 regions\n",
     "err": "----Path for files: TAVBIN=, TAVDAT=\n....FW-swapped 3 integers\n"
            "....FW-swapped 36 integers\n",
     "skip": lambda v: __import__("sys").byteorder != "little"},
    # A chunk is converted once, when it is first read, whatever the queries.
    {"name": "swap.once-per-chunk", "only": "win", "cat": "basic", "keep_swap": True,
     "args": ["-v", "-r", "0.1", "-s", "5"], "stdin": "10 +5\n10 +5\n",
     "out": "!###Options: -v -r 0.1 -s 5\n" + ("!...I got '10 +5'\t= 010.0000 +5.0000\n"
             "!...Look in file: N0000/0001.TAV\n" + STAR1 + "!---Tested 6 stars in 1 regions\n\n") * 2,
     "err": "----Path for files: TAVBIN=, TAVDAT=\n....FW-swapped 3 integers\n"
            "....FW-swapped 36 integers\n",
     "skip": lambda v: __import__("sys").byteorder != "little"},
]

# -h with queries read from standard input, in the four documented formats.
CASES += [
    {
        'name': 'loop.header-format0-stdin',
        'cat': 'basic',
        'args': ['-h', '-p', '0', '-s', '5', '-r', '3'],
        'stdin': '10 +5\n# c\n00 40 00 +05 00 00\n',
        'out': "TAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\n#          010.00000 +05.00000 \n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n\n# c\nTAV-id      ra   (2000)   dec  pos-e  mag mag-e  b c   pl mu     d'  pa\n#          010.00000 +05.00000 \n0000100003 010.05000 +05.00000   0.1  9.25 0.01  3 0 A123 F;   2.99  90\n0000100001 010.00000 +05.00000   0.3 12.00 0.05  1 0 +017 F;   0.00   0\n\n",
    },
    {
        'name': 'loop.header-format2-stdin',
        'cat': 'basic',
        'args': ['-h', '-p', '2', '-e', '-s', '5', '-r', '3'],
        'stdin': '10 +5\n',
        'out': "TAV-id      ra   (2000)   dec    mag      d'  pa\n#          010.00000 +05.00000 \n0000100003 010.05000 +05.00000  9.25;   2.99  90\n0000100001 010.00000 +05.00000 12.00;   0.00   0\n\n",
    },
    {
        'name': 'loop.header-format3-stdin',
        'cat': 'basic',
        'args': ['-h', '-p', '3', '-e+', '-s', '5', '-r', '3'],
        'stdin': '10 +5\n',
        'out': "TAV-id        ra   (2000)   dec      mag      d'  pa\n#          00 40 00.00 +05 00 00.0 \n0000100003 00 40 12.00 +05 00 00.0  9.25;   2.99  90\n0000100001 00 40 00.00 +05 00 00.0 12.00;   0.00   0\n\n",
    },
    {
        'name': 'loop.header-format1-epoch-stdin',
        'cat': 'basic',
        'args': ['-h', '-p', '1', '-e', '-s', '5', '-r', '3'],
        'stdin': '00:40:00 +05:00:00\n',
        'out': "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   epoch  mu     d'  pa\n#          00 40 00.00 +05 00 00.0 \n0000100003 00 40 12.00 +05 00 00.0   0.1  9.25 0.01  3 0 ........ F;   2.99  90\n0000100001 00 40 00.00 +05 00 00.0   0.3 12.00 0.05  1 0 1989.500 F;   0.00   0\n\n",
    },
    {
        'name': 'id.lines-format1-header',
        'cat': 'basic',
        'args': ['-h', '-p', '1', '-e+', '-g'],
        'stdin': '1-2\n',
        'out': "{R}TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl   epoch  mu     d'  pa\n0000100002 00 40 00.00 +05 06 00.0   1.2 14.50 0.20  4 3 +056 1991.250 T;\n\n",
    },
    # Seconds that round up to 60: the centre line is a star line of the
    # asked position, so it shows them as the star on that position does,
    # without carrying into the minutes.
    {
        'name': 'search.header-sixty-seconds-format1',
        'cat': 'sixty',
        'args': ['-h', '-c', '14.99999', '+4.99999', '-r', '0.1', '-p', '1', '-s'],
        'out': "TAV-id        ra   (2000)   dec    pos-e  mag mag-e  b c   pl mu     d'  pa\n#          00 59 60.00 +04 59 60.0 \n0000100001 00 59 60.00 +04 59 60.0   0.0 12.00 0.00  0 0 +017 F;   0.00   0\n",
    },
    {
        'name': 'search.header-sixty-seconds-format3',
        'cat': 'sixty',
        'args': ['-h', '-c', '14.99999', '+4.99999', '-r', '0.1', '-p', '3', '-s'],
        'out': "TAV-id        ra   (2000)   dec      mag      d'  pa\n#          00 59 60.00 +04 59 60.0 \n0000100001 00 59 60.00 +04 59 60.0 12.00;   0.00   0\n",
    },
]
