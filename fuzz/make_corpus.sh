#!/bin/bash
# Writes the seed corpus of the fuzz targets: a few documents with their
# command lines for listing_fuzz, a few texts for pack_fuzz.
# Usage: fuzz/make_corpus.sh (writes fuzz/corpus/listing and fuzz/corpus/pack)
#
# A listing seed is: one control byte (bits 0-2 the number of words, bit 3
# the document missing, bit 4 an Escape offset byte follows, bits 5-7 k:
# the document read 2^(k-1) bytes at a time, in whole blocks for 0), the
# offset byte when asked for, the words each ended by NUL, then the
# document.
set -eu
cd "$(dirname "$0")"
L=corpus/listing
P=corpus/pack
rm -rf "$L" "$P"
mkdir -p "$L" "$P"

# seed NAME CONTROL WORDS... -- DOCUMENT (the document as printf %b text)
seed() {
  local name=$1 control=$2
  shift 2
  {
    printf "\\x$control"
    while [ "$1" != -- ]; do printf '%s\0' "$1"; shift; done
    printf '%b' "$2"
  } > "$L/$name"
}

# n copies of a printf %b text
rep() { local i s=; for ((i = 0; i < $1; i++)); do s+=$2; done; printf '%s' "$s"; }

x65=$(rep 65 'x\x0a')

seed plain          00 -- 'A sh\xEFt \xDFocum\xDDt.\x0a\xF9\xFA\x20\xF9 \x09end\x0a'
seed awkward_bytes  00 -- '\x0d\x1a\x7f\x80\xff\x07\x1f\x01\x04\x05\x06\x08\x0b\x0c\x0a'
seed end_marker     00 -- 'before\x0a\x00after\x0a'
seed margin_3       01 'M=3' -- 'ab\x0acd\x0a'
seed margin_neg     01 'M=-3' -- 'ab\x0acd\x07ef'
seed margin_forms   03 'm:8' 'Lx2' 'M=+4' -- 'a\x0ab\x08c'
seed page_2         01 'P=2' -- "${x65}y\\x0az\\x0a"
seed page_2_margin  02 'L=2' 'P=2' -- "${x65}y\\x0az\\x0a"
# 0x07 across the first line: lines 60-68 come from one byte
seed page_2_lf8     01 'p=2' -- "$(rep 59 'x\x0a')x\\x07y\\x0a"
seed page_low       03 'P=0' 'P=-5' 'P=1' -- 'a\x0ab\x0a'
seed page_big       01 'P=497' -- "$(rep 4100 '\x07')end"
seed long_numbers   03 'M=00000000000000000003' 'L=18446744073709551617' 'P=-32768' -- 'a\x0ab'
seed number_forms   04 $'M= \t12abc' 'L=abc' 'M=' 'P=65537' -- 'q\x0ar'
seed names          04 'F=A' 'I=B' 'X=1' '/M5' -- 'listed\x0a'
seed one_letter     03 'M' 'P' '' -- 'a\x0ab'
seed missing        09 'M=2' -- ''
seed missing_name   0a 'F=NOTES.D0C' 'L=1' -- ''
# a long name is handed to the system whole, never cut
seed overlong_name  02 'L=1' "F=$(rep 4100 n)" -- 'x'
# words that ask for the usage or the version, and words that only begin so
seed usage          02 'M=2' '-h' -- 'never listed'
seed version        01 '--version' -- 'never listed'
seed version_usage  02 '--version' '/?' -- 'the first word wins'
seed almost_usage   03 '-hx' '--helpme' '/?/' -- 'listed\x0a'
seed escape_early   10 -- '\x03one\x0atwo\x0a'
seed escape_blocks  50 -- '\x07one two three\x0afour\x0a'
seed bytewise       23 'M=2' 'P=2' '' -- "${x65}\xf9\xfa\x0a\x07end"
printf '\x11\x05M=1\0abcdefgh\x0aij' > "$L/escape_margin"

# Texts for the packer. A pack seed is one control byte (bit 0 form feeds
# allowed, bits 1-4 the tab width, bits 5-7 k: fed in blocks of 2^(k-1)
# bytes, all at once for 0), then the text.
# text NAME CONTROL TEXT (the text as printf %b text)
text() { { printf "\\x$2"; printf '%b' "$3"; } > "$P/$1"; }

text empty           10 ''
text no_final_lf     10 'no final line end'
text english         10 'The packer packs the text; it is then listed back.\n\n\n'
text runs            10 "$(rep 70 ' ')\n$(rep 61 _)\n$(rep 13 -)\n$(rep 8 .)\n$(rep 41 ' ')x\n"
text line_feeds      10 "a$(rep 10 '\n')b$(rep 20 '\n')c$(rep 17 '\n')"
text short_strings   10 ' the \ning \n+ \n the ing + the\n+ '
text tabs            10 'tab\there\n\tx\n1234567\t8\n'
text tab_width_3     06 'a\tb\tc\n'
text tabs_refused    00 'a\tb\n'
text crlf            10 'one\r\ntwo\r\n'
text crlf_in_blocks  30 'one\r\ntwo\r\nthree\r\n'
text form_feeds      11 'page one\fpage two\n\f\fpage three\n'
text form_feed_start 11 '\fat the start\n'
text form_feed_refused 10 'a\fb\n'
text in_blocks_of_4  70 'The packer packs the text; it is then listed back.\n'
text refused_control 10 'bad \x01 byte\n'
text refused_utf8    10 'line\ncaf\xc3\xa9\n'
text refused_cr      10 'lone\rcr\n'
text refused_cr_end  10 'last\r'
text refused_del     10 'del \x7f\n'
text refused_nul     10 'nul\x00\n'
