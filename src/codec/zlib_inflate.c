/* SPDX-License-Identifier: MIT */
/* The PNG decoder's data stream through zlib's inflate, where zlib's answer
   is certainly the one stb_image's own inflate gives, and nowhere else:
     - the zlib header is one stb_image accepts: at least one byte after its
       two, a valid check, no preset dictionary, method 8. The window size
       bits are not looked at, as stb_image does not; nor is the Adler-32 of
       the data, which it does not check either: zlib inflates the raw
       deflate stream that follows the header;
     - the stream decodes to its end without an error. zlib refuses all that
       stb_image refuses, and more (distance codes 30 and 31, length codes
       286 and 287, more than 286 or 30 code lengths, incomplete codes but
       for a single one-bit code, a block without an end code), where
       stb_image may decode something or fail with its own reason;
     - the data fits the block as first allocated: stb_image grows it
       otherwise, and may run out of memory doing so;
     - at least four bytes follow the byte where the deflate stream ends.
       stb_image reads up to four bytes ahead of what it has decoded and
       fails on any code read with fewer than 16 bits left in hand at the
       end of the data, so a stream cut right after its last code decodes
       with zlib but not with stb_image; with four bytes after it (a whole
       Adler-32) no code of the stream is ever read that close to the end.
   Everywhere else the caller runs stb_image's inflate, which gives its own
   pixels or its own reason. */
#include "png_inflate.h"

#include <string.h>
#include <zlib.h>

int zlib_inflate_png(const unsigned char *bytes, int count, unsigned char *out, int capacity,
                     int parse_header) {
    z_stream stream;
    int start = 0, status, decoded;
    if (count < 0 || capacity < 0) return -1;
    if (parse_header) {
        unsigned method_flags, flags;
        if (count < 3) return -1;
        method_flags = bytes[0];
        flags = bytes[1];
        if ((method_flags * 256 + flags) % 31 != 0 || (flags & 32) || (method_flags & 15) != 8) return -1;
        start = 2;
    }
    memset(&stream, 0, sizeof stream);
    /* zlib's own allocator, outside the decoder's count of allocations: when
       it fails, stb_image's inflate runs as it would have anyway. */
    if (inflateInit2(&stream, -15) != Z_OK) return -1;
    stream.next_in = (unsigned char *)bytes + start;
    stream.avail_in = (unsigned)(count - start);
    stream.next_out = out;
    stream.avail_out = (unsigned)capacity;
    status = inflate(&stream, Z_FINISH);
    decoded = capacity - (int)stream.avail_out;
    if (status != Z_STREAM_END || stream.avail_in < 4) {
        /* The block goes to stb_image's inflate as it was allocated. */
        memset(out, 0, (size_t)decoded);
        decoded = -1;
    }
    inflateEnd(&stream);
    return decoded;
}
