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
 * JPEG at quality 92 without alpha.
 *
 * Only red, green and blue are changed: alpha always passes through
 * untouched. Input and output may name the same file. The output is written
 * to a temporary file beside it and renamed into place only when complete, so
 * a failed write leaves whatever was at the output path as it was.
 *
 * Every adjustment returns 1 when the output has been written, or 0 on any
 * failure; the reason is then in pixtune_last_error(). Parameters are checked
 * after the input has been decoded, so a file that cannot be read or decoded
 * is reported before a bad parameter.
 *
 * Threads: the error text is one buffer for the whole process. Calls may run
 * on several threads at once only when the host does not read the error text.
 */
#ifndef PIXTUNE_H
#define PIXTUNE_H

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

/* ---- Colour: grayscale, sepia, replace, white balance, colorize -------- */

/* ---- Colour: saturation, hue, selective colour -------------------------- */

/* ---- Colour: colour balance --------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* PIXTUNE_H */
