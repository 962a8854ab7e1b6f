/* SPDX-License-Identifier: MIT */
/*
 * pixtune: colour and tone adjustments for JPEG, PNG and BMP files.
 *
 * Every adjustment takes the path of an input image and the path of an output
 * image, followed by its own parameters. The input is read whole and
 * recognised by its first bytes (JPEG, PNG or BMP; the name does not matter),
 * decoded to 8-bit RGBA, adjusted in place, and written in the format named
 * by the output path's extension ("jpg", "jpeg", "png", "bmp", any letter
 * case), or in the input's format when the extension names none of these.
 * A PNG is written as 8-bit RGBA, a BMP as 32 bits per pixel with alpha, a
 * JPEG at quality 92 without alpha (at most 65535 pixels wide and high: a
 * larger image fails as "cannot write"; readers built on libjpeg refuse a
 * side over 65500, so a JPEG of 65501 to 65535 pixels on a side is written
 * but opens in few of them).
 *
 * Only red, green and blue are changed: alpha always passes through
 * untouched. Input and output may name the same file.
 *
 * Output files. A symbolic link at the output path is followed, through at
 * most 40 links (a relative target is taken from the directory of the link
 * that holds it), to its final name; the links stay links. A regular file at
 * that name, or a new one, is written to a temporary file in the final name's
 * directory and renamed over the name only when complete, so a failed write
 * (a full disk, a file-size limit) leaves the file that was there, and any
 * link to it, as it was, and removes the temporary file. A replaced file
 * keeps its permission bits, and its owner and group where the caller may
 * set them, but not its extended attributes or ACLs: the result is a new
 * file under the old name. A name that was one of several hard links to the
 * old file is detached from them; the other names keep the old bytes. Where the file system supports unnamed files (O_TMPFILE), the
 * temporary file has no name until it is complete, so a process killed in
 * mid-write leaves nothing behind; elsewhere such a process may leave one
 * ".pixtune-*.tmp" file beside the output. A character or block device
 * (/dev/null) is written in place. A FIFO is written only when something is
 * reading it: without a reader the call fails at once, and a reader that
 * goes away midway fails the call too (the SIGPIPE this raises is discarded
 * and the calling thread's signal mask restored). A directory, a socket, a
 * link loop, a chain of more than 40 links, a path ending in "/", "." or
 * "..", and a file the caller may not write all fail, touching nothing.
 * One case is written in place: an existing file the caller may write, in a
 * directory where the caller may not create files. There a temporary file
 * cannot exist, and the file is truncated and rewritten: this is the only
 * case where a failed write can damage the file that was there. Any other
 * reason the temporary file cannot be made (no space or no inodes left, a
 * read-only file system, and the like) fails without touching the file.
 * Every failure to write is reported as "NAME: cannot write OUT_PATH".
 *
 * Every adjustment returns 1 when the output has been written, or 0 on any
 * failure; the reason is then in pixtune_last_error(). Parameters are checked
 * after the input has been decoded, so a file that cannot be read or decoded
 * is reported before a bad parameter.
 *
 * Threads: the error text is one buffer for the whole process. Calls may run
 * on several threads at once only when the host does not read the error text.
 * A call needs under 32 KiB of the calling thread's stack (large buffers are
 * on the heap); threads of 64 KiB are tested.
 */
#ifndef PIXTUNE_H
#define PIXTUNE_H

/*
 * The version of this header and of the library it declares. A library of
 * another minor or patch version of the same major version (the soname's
 * number, libpixtune.so.0) takes the same calls.
 */
#define PIXTUNE_VERSION_MAJOR 0
#define PIXTUNE_VERSION_MINOR 1
#define PIXTUNE_VERSION_PATCH 0
#define PIXTUNE_VERSION_STRING "0.1.0"

#if defined(__GNUC__)
#define PIXTUNE_API __attribute__((visibility("default")))
#else
#define PIXTUNE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Lifecycle and errors ---------------------------------------------- */

/*
 * pixtune_init: empties the error text. Nothing else needs setting up, so
 * calling it is optional; it may be called any number of times.
 * Returns 1, always.
 */
PIXTUNE_API int pixtune_init(void);

/*
 * pixtune_cleanup: empties the error text. Nothing is held between calls, so
 * calling it is optional; it may be called any number of times.
 */
PIXTUNE_API void pixtune_cleanup(void);

/*
 * pixtune_last_error: the message of the last failed call, or the empty
 * string after a successful call, pixtune_init or pixtune_cleanup.
 *
 * The message is one line of at most 511 bytes, beginning with the
 * adjustment's name and ": " (for example "brightness: cannot read in.png").
 * Every byte below 0x20 and 0x7F in it (from a path, say) is replaced by
 * '?', so printing it can neither break the line nor drive a terminal.
 * Returns the same address on every call, never NULL. Do not write or free
 * it; the text stays until the next call of any pixtune_ function other than
 * this one.
 */
PIXTUNE_API const char *pixtune_last_error(void);

/* ---- Tone: brightness, contrast, invert -------------------------------- */

/*
 * pixtune_brightness: adds one offset to R, G and B of every pixel.
 *
 * value: -100..100. The offset is value * 255 / 100 in integers, truncated
 * toward zero (1 gives 2, 20 gives 51, 100 gives 255); each channel becomes
 * old + offset clamped to 0..255. 0 leaves the pixels unchanged (the image is
 * still written). Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error ("brightness: value %d out of
 * range -100..+100" for a bad value).
 */
PIXTUNE_API int pixtune_brightness(const char *in_path, const char *out_path, int value);

/*
 * pixtune_contrast: scales each channel's distance from the middle level 128.
 *
 * value: -100..100. factor = (value + 100) / 100 in single precision (0 at
 * -100, 1 at 0, 2 at 100); each channel becomes
 * (old - 128) * factor + 128 + 0.5 in single precision, truncated toward zero
 * and clamped to 0..255. -100 turns every channel into 128; 0 leaves the
 * pixels unchanged. Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error ("contrast: value %d out of
 * range -100..+100" for a bad value).
 */
PIXTUNE_API int pixtune_contrast(const char *in_path, const char *out_path, int value);

/*
 * pixtune_invert: replaces R, G and B of every pixel by 255 - old.
 *
 * No parameters. Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error.
 */
PIXTUNE_API int pixtune_invert(const char *in_path, const char *out_path);

/* ---- Tone: gamma, levels, auto-levels, curves, vignette ---------------- */

/*
 * pixtune_gamma: bends every level by a power law, the same for R, G and B.
 *
 * gamma: 0.1..5.0, both ends included, compared in single precision (the
 * float nearest 0.1 is accepted); NaN is refused. Each level i becomes
 * powf(i / 255, 1 / gamma) * 255 + 0.5, truncated, every step in single
 * precision (the float is never widened). Above 1 lightens the middle levels
 * (2.0 maps 64 to 128), below 1 darkens them (0.5 maps 128 to 64), 1 leaves
 * the image unchanged; 0 and 255 always stay. The power is the system maths
 * library's powf, 256 times per call: a level whose exact value lies within
 * about one unit in the last place of a half may come out one apart with
 * another maths library. Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error ("gamma: %g out of range
 * 0.1..5.0" for a bad gamma).
 */
PIXTUNE_API int pixtune_gamma(const char *in_path, const char *out_path, float gamma);

/*
 * pixtune_levels: stretches the input range black..white to 0..255, then
 * bends it by a power law, the same for R, G and B.
 *
 * black, white: each 0..255, with black < white. Levels at or below black
 *   become 0, at or above white 255.
 * gamma: 0.1..5.0 as for pixtune_gamma; 1.0 is a plain stretch.
 * In single precision, with inv = 1 / (white - black) and off = black * inv,
 * each level i gives t = i * inv - off, kept in 0..1, and becomes
 * powf(t, 1 / gamma) * 255 + 0.5, truncated. This form decides halves: for
 * 0..50, 5 maps to 25 and 15 to 76, not 26 and 77. 0, 255, 1.0 leaves the
 * image unchanged. Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error. Parameters are checked in this
 * order: "levels: black/white point out of range 0..255", "levels: white
 * point must be > black point", "levels: gamma %g out of range 0.1..5.0".
 */
PIXTUNE_API int pixtune_levels(const char *in_path, const char *out_path, int black, int white, float gamma);

/*
 * pixtune_auto_levels: stretches each channel on its own from the lowest to
 * the highest level that occurs in it.
 *
 * No parameters. Every pixel counts, whatever its alpha. With lo and hi the
 * channel's lowest and highest level, each level p becomes
 * (p - lo) * 255 / (hi - lo) rounded to nearest, a half rounding up (in
 * integers: ((p - lo) * 510 + (hi - lo)) / (2 * (hi - lo))); a channel over
 * 10..20 maps 11 to 26 and 15 to 128. A channel of a single level is left as
 * it is. The channels are stretched independently, so the colour balance can
 * shift. Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error (no parameter to refuse).
 */
PIXTUNE_API int pixtune_auto_levels(const char *in_path, const char *out_path);

/*
 * pixtune_curves: maps levels through a smooth curve through control points.
 *
 * count: 2..64, the number of points of each curve.
 * xs, ys: the input and output level of each point, each 0..255; within a
 *   curve the input levels must be strictly increasing, the output levels
 *   may go up and down.
 * per_channel: 0 for one curve of count points applied to R, G and B alike;
 *   3 for three curves, xs and ys then holding 3 * count entries each: red
 *   first, then green, then blue.
 * Between points the curve is a cubic Hermite segment in double precision;
 * each interior tangent is 0 where the slope changes sign (or either
 * neighbouring slope is 0), else (2b + a) / (2b / left + a / right) with a
 * and b the widths of the segments on its left and right; the end tangents
 * are the end slopes. The curve can rise above or fall below its points
 * between them: (0,0), (10,100), (255,110) reaches 164 near 95. Levels below
 * the first point take its output level, above the last point the last's.
 * Each value is clamped to 0..255 and rounded by adding 0.5 and truncating.
 * (0,0), (255,255) leaves the image unchanged. Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error. Before the input is opened, in
 * this order: "curves: NULL curve points", "curves: need 2..64 control
 * points, got %d", "curves: per_channel must be 0 (shared) or 3 (RGB)".
 * After decoding, for each curve in turn (red, green, blue): "curves: points
 * must be in 0..255" (every point), then "curves: x points must be strictly
 * increasing".
 */
PIXTUNE_API int pixtune_curves(const char *in_path, const char *out_path, int count, const int *xs, const int *ys, int per_channel);

/*
 * pixtune_vignette: darkens the image toward its edges.
 *
 * strength: 0..100, the darkening in percent at and beyond the radius.
 * radius: 1..100, the radius of full darkening in percent of the smaller of
 *   width and height.
 * In single precision, with s = strength / 100, R = radius / 100 * the
 * smaller dimension and the centre ((width - 1) / 2, (height - 1) / 2), a
 * pixel at distance d from the centre has t = d / R and is multiplied by
 * 1 - s * t * t, or by 1 - s beyond the circle (t > 1); each channel becomes
 * old * factor + 0.5, truncated. No channel grows; at strength 100 everything
 * at or beyond the radius turns black. The result is symmetric about the
 * centre. strength 0 leaves the image unchanged (radius must still be
 * valid). Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error. Parameters are checked in this
 * order: "vignette: strength %d out of range 0..100", "vignette: radius %d
 * out of range 1..100".
 */
PIXTUNE_API int pixtune_vignette(const char *in_path, const char *out_path, int strength, int radius);

/* ---- Colour: grayscale, sepia, replace, white balance, colorize -------- */

/*
 * pixtune_grayscale: turns every pixel into the grey of its luma.
 *
 * No parameters. R, G and B all become
 * (R * 0.299 + G * 0.587) + B * 0.114 + 0.5 in double precision, truncated:
 * pure red gives 76, green 150, blue 29, (200, 100, 50) gives 124 and white
 * 255. Greys stay as they are, so a second pass changes nothing. Alpha is
 * untouched.
 * Returns 1, or 0 and see pixtune_last_error.
 */
PIXTUNE_API int pixtune_grayscale(const char *in_path, const char *out_path);

/*
 * pixtune_sepia: applies a fixed warm-brown matrix to every pixel.
 *
 * No parameters. From the pixel's old R, G and B, in double precision:
 *   R' = (R * 0.393 + G * 0.769) + B * 0.189
 *   G' = (R * 0.349 + G * 0.686) + B * 0.168
 *   B' = (R * 0.272 + G * 0.534) + B * 0.131
 * each plus 0.5, truncated and clamped to 0..255: white gives
 * (255, 255, 239), (100, 100, 100) gives (135, 120, 94), black stays black.
 * Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error.
 */
PIXTUNE_API int pixtune_sepia(const char *in_path, const char *out_path);

/*
 * pixtune_replace: gives every pixel near one colour another colour.
 *
 * from_red, from_green, from_blue: 0..255 each, the colour to replace.
 * to_red, to_green, to_blue: 0..255 each, the colour written in its place.
 * tolerance: 0..255, the largest distance still replaced (inclusive).
 *
 * The distance is |R - from_red| + |G - from_green| + |B - from_blue|
 * (0..765, in integers). A pixel at that distance or nearer takes the new
 * colour whole; any other pixel is left as it is. Tolerance 0 replaces exact
 * matches only; even 255 leaves far colours alone. Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error. Parameters are checked in this
 * order: "replace: color components must be 0..255" (any of the six),
 * "replace: tolerance %d out of range 0..255".
 */
PIXTUNE_API int pixtune_replace(const char *in_path, const char *out_path, int from_red, int from_green, int from_blue, int to_red, int to_green, int to_blue, int tolerance);

/*
 * pixtune_white_balance: warms or cools the image; green stays.
 *
 * temperature: -50..50; positive is warmer (more red, less blue), negative
 * cooler. With t = temperature * 0.04 in single precision (0.04 the nearest
 * float; t is exactly 1 at 25 and 2 at 50), red becomes R * (1 + t) + 0.5 and
 * blue B * (1 - t) + 0.5, in single precision, truncated and clamped to
 * 0..255. 10 turns (100, 100, 100) into (140, 100, 60); 25 or more clears
 * blue and -25 or less clears red. 0 leaves the pixels unchanged (the image
 * is still written). Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error ("white_balance: temperature %d
 * out of range -50..+50" for a bad temperature).
 */
PIXTUNE_API int pixtune_white_balance(const char *in_path, const char *out_path, int temperature);

/*
 * pixtune_colorize: blends every pixel toward one colour.
 *
 * color_red, color_green, color_blue: 0..255 each, the colour blended toward.
 * intensity: 0..100, that colour's share of the result in percent.
 *
 * With x = intensity / 100 in single precision, each channel becomes
 * old * (1 - x) + component * x + 0.5, in single precision, truncated and
 * clamped to 0..255: (0, 0, 255) toward (255, 0, 0) at 50 gives
 * (128, 0, 128). 0 leaves the pixels unchanged (the image is still written);
 * 100 turns every pixel into the colour. Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error. Parameters are checked in this
 * order: "colorize: color components must be 0..255" (any of the three),
 * "colorize: intensity %d out of range 0..100".
 */
PIXTUNE_API int pixtune_colorize(const char *in_path, const char *out_path, int color_red, int color_green, int color_blue, int intensity);

/* ---- Colour: saturation, hue, selective colour -------------------------- */

/*
 * These work in hue, saturation and value: hue a fraction of a turn (0 red,
 * 1/3 green, 2/3 blue), saturation (max - min) / max, value max / 255, all in
 * single precision. Greys, white and black have hue 0 and saturation 0.
 * Back in RGB each channel is c * 255 + 0.5 truncated, clamped to 0..255.
 */

/*
 * pixtune_saturation: scales every pixel's saturation.
 *
 * value: -100..100, in percent. factor = value / 100 + 1 in single precision
 * (0.5 at -50, 2 at 100); each pixel's saturation becomes factor * s, at most
 * 1, with hue and value kept, so the largest channel stays as it was.
 * -100 is different: every pixel becomes the grey of its luma,
 * R * 0.299 + G * 0.587 + B * 0.114 + 0.5 in double precision, truncated
 * (the grey of pixtune_grayscale); pure red gives 76 there but
 * (255, 252, 252) at -99. 0 leaves the pixels unchanged (the image is still
 * written). Greys, white and black stay as they are at every value. Alpha is
 * untouched.
 * Returns 1, or 0 and see pixtune_last_error ("saturation: value %d out of
 * range -100..+100" for a bad value).
 */
PIXTUNE_API int pixtune_saturation(const char *in_path, const char *out_path, int value);

/*
 * pixtune_hue: turns every pixel's hue by an angle.
 *
 * degrees: any int; reduced to 0..359 (-90 acts as 270, 420 as 60, 360 and
 * -360 as 0), without overflow at the ends of the int range. A positive angle
 * moves red toward yellow and green: 120 turns (255, 0, 0) into (0, 255, 0).
 * With the reduced angle a, the hue becomes a / 360 + h modulo one turn, in
 * single precision; saturation and value are kept. Greys, white and black
 * stay as they are; 0 leaves the pixels unchanged (the image is still
 * written). Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error (no parameter is ever refused).
 */
PIXTUNE_API int pixtune_hue(const char *in_path, const char *out_path, int degrees);

/*
 * pixtune_selective: shifts R, G and B of the pixels near one hue.
 *
 * hue_center: the centre hue in degrees (0 red, 120 green, 240 blue), any int,
 *   reduced to 0..359 like pixtune_hue's angle (-10 acts as 350).
 * sat_min: 0..100, the least saturation, in whole percent, of a shifted pixel.
 * hue_range: 1..180, the largest hue distance from the centre, in whole
 *   degrees, that is still shifted (inclusive; 180 takes every hue).
 * adj_red_1, adj_red_2, adj_green_1, adj_green_2, adj_blue_1, adj_blue_2:
 *   each -100..100, in percent of 255; a channel is shifted by the sum of its
 *   two (so -200..200).
 *
 * A pixel is shifted when its hue, rounded to whole degrees (h * 360 + 0.5
 * truncated; 360 counts as 0), lies at most hue_range degrees around the
 * wheel from the centre, and its saturation rounded to whole percent
 * (s * 100 + 0.5 truncated) is at least sat_min. Its weight w is 1 when
 * sat_min is 0, else (s - m) / (1 - m) with m = sat_min / 100, kept in 0..1,
 * so the shift fades in above the minimum and is full at s = 1. At sat_min
 * 100, where that formula would divide 0 by 0, a pixel with s = 1 (one
 * channel 0, another not) gets weight 1, as it does for every sat_min from 1
 * to 99, and any other pixel weight 0; the shift never sees a NaN. Each
 * channel moves by sum * 2.55 * w (single precision, 2.55 the nearest
 * float), rounded half away from zero, and is clamped to 0..255: a sum of 10
 * moves it by 26 at full weight. Greys count as red with saturation 0: with sat_min
 * 0 they are shifted whenever 0 degrees lies in the range, with any other
 * sat_min never. Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error. Parameters are checked in this
 * order: "selective: adjustments must be in -100..100" (any of the six),
 * "selective: hue_range must be 1..180", "selective: sat_min must be 0..100".
 */
PIXTUNE_API int pixtune_selective(const char *in_path, const char *out_path, int hue_center, int sat_min, int hue_range, int adj_red_1, int adj_red_2, int adj_green_1, int adj_green_2, int adj_blue_1, int adj_blue_2);

/* ---- Colour: colour balance --------------------------------------------- */

/*
 * pixtune_color_balance: shifts R, G and B separately in the shadows,
 * midtones and highlights.
 *
 * shadows_red, shadows_green, shadows_blue, midtones_red, midtones_green,
 * midtones_blue, highlights_red, highlights_green, highlights_blue: each
 * -100..100, in percent of 255.
 *
 * Every channel byte v is weighted by its own level; each ramp is an
 * integer divided by 40 in single precision:
 *   shadows     1 up to 87, (127 - v) / 40 from 88 to 126, 0 from 127;
 *   midtones    0 up to 64, (v - 64) / 40 to 103, 1 from 104 to 191,
 *               (231 - v) / 40 to 230, 0 from 231;
 *   highlights  0 up to 128, (v - 128) / 40 to 167, 1 from 168.
 * With those weights, each channel k has the range sum
 * S_k = (ws * shadows_k + wm * midtones_k) + wh * highlights_k, and
 * d = the byte's own channel's S minus the other two (for red
 * (S_r - S_g) - S_b, for blue S_b - (S_r + S_g)). The byte becomes
 * v + d * 2.55 (the nearest float), the shift rounded half away from zero,
 * clamped to 0..255. So raising a range's red raises red and lowers green and blue
 * there, and equal values for all three channels darken their range
 * (+10 each in the shadows turns (50, 50, 50) into (24, 24, 24)). 100 moves a
 * byte wholly in its range by 255. The three channels of a pixel are weighted
 * independently. All nine 0 leave the pixels unchanged (the image is still
 * written). Alpha is untouched.
 * Returns 1, or 0 and see pixtune_last_error ("color_balance: values must be
 * in -100..100" when any of the nine is outside).
 */
PIXTUNE_API int pixtune_color_balance(const char *in_path, const char *out_path, int shadows_red, int shadows_green, int shadows_blue, int midtones_red, int midtones_green, int midtones_blue, int highlights_red, int highlights_green, int highlights_blue);

#ifdef __cplusplus
}
#endif

#endif /* PIXTUNE_H */
