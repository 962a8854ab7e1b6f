/* SPDX-License-Identifier: MIT */
/*
 * pixtune_mem: pixtune's adjustments on images in memory.
 *
 * The second library of pixtune (libpixtune-mem.so.0, pkg-config
 * pixtune-mem, CMake pixtune::pixtune_mem), for programs that hold their
 * images as bytes or pixels: decode JPEG, PNG or BMP bytes, adjust the
 * pixels, encode them again, with the metadata the image came with; or run
 * a whole file through the same sequence as pixtune's tool. The adjustments
 * are those of pixtune.h, with the same arithmetic and the same messages:
 * an image decoded here, adjusted and encoded gives the bytes the tool's
 * `pixtune chain` writes for the same file and steps.
 *
 * Errors. Every call that can fail returns 1 on success and 0 on failure,
 * and fills the caller's pixtune_mem_error record, which may be NULL (the
 * reason is then not kept). Nothing is kept between calls and nothing is
 * shared between threads: calls run on any number of threads at once, each
 * with its own records, and never touch pixtune_last_error()'s text. An
 * object (an image, a metadata record) is used by one thread at a time.
 *
 * Memory. Images and metadata records are the library's, freed with their
 * own _free calls; byte blocks it hands out are freed with pixtune_mem_free.
 * A call that fails hands out nothing and leaves its outputs NULL.
 */
#ifndef PIXTUNE_MEM_H
#define PIXTUNE_MEM_H

#include <stddef.h>
#include <stdint.h>

/*
 * The version of this header and of the library it declares; always
 * pixtune's own (pixtune.h's PIXTUNE_VERSION_*). A library of another minor
 * or patch version of the same major version (the soname's number,
 * libpixtune-mem.so.0) takes the same calls.
 */
#define PIXTUNE_MEM_VERSION_MAJOR 0
#define PIXTUNE_MEM_VERSION_MINOR 1
#define PIXTUNE_MEM_VERSION_PATCH 0
#define PIXTUNE_MEM_VERSION_STRING "0.1.0"

#if defined(__GNUC__)
#define PIXTUNE_MEM_API __attribute__((visibility("default")))
#else
#define PIXTUNE_MEM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Errors and versions ------------------------------------------------ */

/* The kinds of failure, in pixtune_mem_error's code. */
enum {
    PIXTUNE_MEM_OK = 0,
    PIXTUNE_MEM_ERR_ARGUMENT = 1,  /* a NULL pointer, an impossible size, an unknown name or option */
    PIXTUNE_MEM_ERR_READ = 2,      /* an input file cannot be read */
    PIXTUNE_MEM_ERR_DECODE = 3,    /* not JPEG, PNG or BMP, or it does not decode */
    PIXTUNE_MEM_ERR_PARAMETER = 4, /* a step refused its parameters; no pixel changed */
    PIXTUNE_MEM_ERR_WRITE = 5,     /* a file or the write callback failed, or the format cannot hold the image */
    PIXTUNE_MEM_ERR_MEMORY = 6     /* memory ran out */
};

/*
 * pixtune_mem_error: why a call failed.
 *
 * code: PIXTUNE_MEM_OK after a successful call, else one of the
 *   PIXTUNE_MEM_ERR_ codes.
 * message: the empty string after a successful call, else one line of at
 *   most 511 bytes, the library's own text for the failure, the same that
 *   pixtune_last_error() and the tool give for it ("brightness: value 101
 *   out of range -100..+100", "chain: cannot decode a.png (corrupt PNG)").
 *   Every byte below 0x20 and 0x7F is replaced by '?'.
 */
typedef struct pixtune_mem_error {
    int code;
    char message[512];
} pixtune_mem_error;

/*
 * pixtune_mem_version: the library's version, "MAJOR.MINOR.PATCH", the
 * PIXTUNE_MEM_VERSION_STRING it was built with. Never NULL.
 */
PIXTUNE_MEM_API const char *pixtune_mem_version(void);

/*
 * pixtune_mem_free: frees a block the library handed out
 * (pixtune_mem_encode_to_buffer's bytes). NULL is allowed.
 */
PIXTUNE_MEM_API void pixtune_mem_free(void *block);

/*
 * Where the one-line notes of a call go: what a part of the metadata was
 * dropped for, what an output format cannot carry. text is one printable
 * line without a newline, valid for the call only. Notes never fail a call.
 */
typedef void (*pixtune_mem_note_fn)(void *context, const char *text);

/* ---- The adjustments ---------------------------------------------------- */

/* An adjustment's heading in pixtune.h. */
enum { PIXTUNE_MEM_TONE = 0, PIXTUNE_MEM_COLOUR = 1 };

/* Where a parameter goes in a pixtune_mem_step. */
enum {
    PIXTUNE_MEM_PARAM_INTEGER = 0,     /* the next free slot of ints[] */
    PIXTUNE_MEM_PARAM_NUMBER = 1,      /* number */
    PIXTUNE_MEM_PARAM_CURVE_COUNT = 2, /* curve_count */
    PIXTUNE_MEM_PARAM_CURVE_XS = 3,    /* curve_xs */
    PIXTUNE_MEM_PARAM_CURVE_YS = 4,    /* curve_ys */
    PIXTUNE_MEM_PARAM_CURVE_MODE = 5   /* curve_per_channel */
};

#define PIXTUNE_MEM_MAX_PARAMS 9

/* One parameter of an adjustment. */
typedef struct pixtune_mem_param {
    const char *name; /* pixtune.h's name of it ("value", "from_red") */
    const char *word; /* the tool's word for it in its usage lines ("VALUE", "FR") */
    int kind;         /* PIXTUNE_MEM_PARAM_ */
} pixtune_mem_param;

/* One adjustment: pixtune_NAME of pixtune.h. */
typedef struct pixtune_mem_adjustment {
    const char *name;      /* "white_balance": the name of its export and of its messages */
    const char *tool_name; /* "white-balance": the tool's subcommand */
    int family;            /* PIXTUNE_MEM_TONE or PIXTUNE_MEM_COLOUR */
    size_t param_count;    /* 0..PIXTUNE_MEM_MAX_PARAMS */
    pixtune_mem_param params[PIXTUNE_MEM_MAX_PARAMS]; /* after in_path and out_path, in pixtune.h's order */
} pixtune_mem_adjustment;

/*
 * pixtune_mem_adjustment_count: the number of adjustments (seventeen).
 */
PIXTUNE_MEM_API size_t pixtune_mem_adjustment_count(void);

/*
 * pixtune_mem_adjustment_at: the adjustment at index (0 ..
 * pixtune_mem_adjustment_count() - 1), in pixtune.h's order, or NULL for
 * any other index. The entries are static: they stay valid for as long as
 * the library is loaded.
 */
PIXTUNE_MEM_API const pixtune_mem_adjustment *pixtune_mem_adjustment_at(size_t index);

/*
 * pixtune_mem_find_adjustment: the adjustment of that name, or NULL (also
 * for NULL). Both the library's name ("white_balance") and the tool's
 * ("white-balance") are taken: they never name two different adjustments.
 */
PIXTUNE_MEM_API const pixtune_mem_adjustment *pixtune_mem_find_adjustment(const char *name);

/*
 * pixtune_mem_step: one adjustment and its parameters.
 *
 * name: an adjustment's name, as pixtune_mem_find_adjustment takes it.
 * The parameters are those of pixtune_NAME after the two paths, in the
 * header's order: each int in the next free slot of ints[] (pixtune_replace's
 * seven fill ints[0..6]; pixtune_levels's black and white ints[0] and
 * ints[1]), the one float in number (gamma's and levels' gamma), and
 * pixtune_curves's count, xs, ys and per_channel in curve_count, curve_xs,
 * curve_ys and curve_per_channel. The curve arrays are the caller's and are
 * read during the call only. Slots the adjustment does not take are ignored;
 * a step set to all zeros ({0}) and given a name is the adjustment at zero.
 */
typedef struct pixtune_mem_step {
    const char *name;
    int ints[PIXTUNE_MEM_MAX_PARAMS];
    float number;
    int curve_count;
    const int *curve_xs;
    const int *curve_ys;
    int curve_per_channel;
} pixtune_mem_step;

/*
 * pixtune_mem_check_steps: checks the steps as a chain checks them before
 * its input is read: every name known (else PIXTUNE_MEM_ERR_ARGUMENT,
 * "chain: step N: unknown adjustment 'NAME'"), then, step by step, curves'
 * checks made before reading ("curves: NULL curve points", ...), then every
 * step tried on a pixel of its own, so that any parameter the step would
 * refuse on an image is refused here (PIXTUNE_MEM_ERR_PARAMETER with the
 * adjustment's message, "brightness: value 101 out of range -100..+100").
 *
 * steps may be NULL when count is 0. Returns 1 when every step passes.
 */
PIXTUNE_MEM_API int pixtune_mem_check_steps(const pixtune_mem_step *steps, size_t count, pixtune_mem_error *err);

/* ---- Images ------------------------------------------------------------- */

/*
 * pixtune_mem_image: an image in memory: width x height pixels of 8-bit
 * R, G, B, A, rows from the top, no padding; the metadata it came with; the
 * orientation its EXIF gave; the format it was decoded from.
 */
typedef struct pixtune_mem_image pixtune_mem_image;

/* Image formats. 0 is "none": an image made in memory, or "the image's own"
 * in the encode options. */
enum { PIXTUNE_MEM_JPEG = 1, PIXTUNE_MEM_PNG = 2, PIXTUNE_MEM_BMP = 3 };

/*
 * pixtune_mem_image_new: a new image of width x height pixels, all
 * (0, 0, 0, 0), with no metadata, orientation 1 and format 0.
 *
 * width, height: 1..16777216 each, with width * height * 4 at most
 *   2^31 - 1 bytes, as a decoded image (else PIXTUNE_MEM_ERR_ARGUMENT,
 *   "image_new: impossible size WxH").
 * Returns 1 and the image in *out, or 0 with *out NULL.
 */
PIXTUNE_MEM_API int pixtune_mem_image_new(int32_t width, int32_t height, pixtune_mem_image **out,
                                          pixtune_mem_error *err);

/*
 * pixtune_mem_image_wrap: an image over the caller's pixels: width x height
 * RGBA pixels at pixels, rows from the top, no padding, used in place and
 * never freed by the library; they must stay valid until the image is freed.
 * Sizes as for pixtune_mem_image_new; no metadata, orientation 1, format 0.
 */
PIXTUNE_MEM_API int pixtune_mem_image_wrap(int32_t width, int32_t height, unsigned char *pixels,
                                           pixtune_mem_image **out, pixtune_mem_error *err);

/*
 * pixtune_mem_image_free: frees the image, its metadata and its pixels
 * (not a wrapped image's pixels). NULL is allowed.
 */
PIXTUNE_MEM_API void pixtune_mem_image_free(pixtune_mem_image *image);

/* The image's width and height in pixels. */
PIXTUNE_MEM_API int32_t pixtune_mem_image_width(const pixtune_mem_image *image);
PIXTUNE_MEM_API int32_t pixtune_mem_image_height(const pixtune_mem_image *image);

/*
 * pixtune_mem_image_pixels: the image's width * height * 4 bytes, R, G, B,
 * A; the caller may change them. The address stays the same until the image
 * is freed.
 */
PIXTUNE_MEM_API unsigned char *pixtune_mem_image_pixels(pixtune_mem_image *image);

/*
 * pixtune_mem_image_orientation: the EXIF orientation the image was decoded
 * with, 1..8 (1 also when it carried none); 1 once it has been turned
 * upright (PIXTUNE_MEM_AUTO_ORIENT).
 */
PIXTUNE_MEM_API int pixtune_mem_image_orientation(const pixtune_mem_image *image);

/*
 * pixtune_mem_image_format: the format the image was decoded from
 * (PIXTUNE_MEM_JPEG, _PNG, _BMP), or 0 for an image made in memory.
 */
PIXTUNE_MEM_API int pixtune_mem_image_format(const pixtune_mem_image *image);

/*
 * pixtune_mem_image_quality: the quality a decoded JPEG was written at, as
 * its quantisation tables tell it, 1..100; 0 for an image that is no
 * decoded JPEG, or whose tables do not frame.
 *
 * The quality is the IJG scaling's, which this library's writer and
 * libjpeg use: quality q scales the standard luminance and chrominance
 * tables (ITU-T T.81, Annex K) by s = q < 50 ? 5000 / q : 200 - 2q, each
 * entry clamp((base * s + 50) / 100, 1, 255). The tables compared are the
 * first component's and the second's. When no quality gives the file's
 * tables exactly, it is the nearest quality: the least sum of the absolute
 * differences of the entries, the higher quality of equally near ones.
 * exact, when not NULL, gets 1 for an exact match, else 0.
 */
PIXTUNE_MEM_API int pixtune_mem_image_quality(const pixtune_mem_image *image, int *exact);

/*
 * pixtune_mem_image_set_quality: gives the image the quality of its own
 * that PIXTUNE_MEM_QUALITY_KEEP writes: 1..100 (exact nonzero for one known
 * exactly, else it is said to be an estimate), or 0 for none. For a host
 * that keeps its pixels apart from the image it decoded them from.
 */
PIXTUNE_MEM_API int pixtune_mem_image_set_quality(pixtune_mem_image *image, int quality, int exact,
                                                  pixtune_mem_error *err);

/* ---- Decoding ----------------------------------------------------------- */

/* Flags of pixtune_mem_decode and pixtune_mem_read_file. */
#define PIXTUNE_MEM_AUTO_ORIENT 1u /* turn the pixels upright, as the tool's --auto-orient, and mark the metadata upright */
#define PIXTUNE_MEM_NO_METADATA 2u /* keep no metadata (the tool's --strip): orientation 1; with AUTO_ORIENT it is read to turn the pixels, then dropped */

/*
 * pixtune_mem_decode: decodes JPEG, PNG or BMP bytes (recognised by their
 * first bytes) to an image, with the metadata they carry. What does not
 * frame is left out, with a note that the encodes of the image give.
 *
 * bytes, count: the encoded image, 1 .. 2^31 - 1 bytes; read during the
 *   call only.
 * flags: PIXTUNE_MEM_AUTO_ORIENT, PIXTUNE_MEM_NO_METADATA, or 0.
 * Fails with PIXTUNE_MEM_ERR_DECODE, "decode: unsupported image format" or
 * "decode: cannot decode (REASON)" with the decoder's reason, the same as
 * the exports give for a file.
 */
PIXTUNE_MEM_API int pixtune_mem_decode(const void *bytes, size_t count, unsigned flags, pixtune_mem_image **out,
                                       pixtune_mem_error *err);

/*
 * pixtune_mem_read_file: reads and decodes the file at path as
 * pixtune_mem_decode does the bytes. Messages as the exports give them, with
 * "read" for the name: "read: cannot read PATH" (PIXTUNE_MEM_ERR_READ),
 * "read: unsupported image format: PATH", "read: cannot decode PATH (REASON)".
 */
PIXTUNE_MEM_API int pixtune_mem_read_file(const char *path, unsigned flags, pixtune_mem_image **out,
                                          pixtune_mem_error *err);

/* ---- Metadata ----------------------------------------------------------- */

/*
 * pixtune_mem_metadata: what an image carries besides its pixels: EXIF, an
 * ICC profile, XMP, IPTC and Photoshop resources, comments, PNG colour and
 * text chunks. An encode writes what its format can hold and says in a note
 * what it cannot.
 */
typedef struct pixtune_mem_metadata pixtune_mem_metadata;

/* The parts pixtune_mem_metadata_get and _set reach. */
enum { PIXTUNE_MEM_EXIF = 1, PIXTUNE_MEM_ICC = 2, PIXTUNE_MEM_XMP = 3 };

/*
 * pixtune_mem_metadata_new: an empty record (nothing carried), or NULL when
 * memory runs out. Free it with pixtune_mem_metadata_free.
 */
PIXTUNE_MEM_API pixtune_mem_metadata *pixtune_mem_metadata_new(void);

/*
 * pixtune_mem_image_metadata: the image's record, never NULL; it belongs to
 * the image and is valid until the image is freed or given another.
 */
PIXTUNE_MEM_API const pixtune_mem_metadata *pixtune_mem_image_metadata(const pixtune_mem_image *image);

/*
 * pixtune_mem_metadata_copy: a copy of the record, or NULL when memory runs
 * out (or for NULL).
 */
PIXTUNE_MEM_API pixtune_mem_metadata *pixtune_mem_metadata_copy(const pixtune_mem_metadata *metadata);

/* pixtune_mem_metadata_free: frees a record; NULL is allowed. */
PIXTUNE_MEM_API void pixtune_mem_metadata_free(pixtune_mem_metadata *metadata);

/*
 * pixtune_mem_image_set_metadata: gives the image a copy of the record, or
 * no metadata at all for NULL. The image's orientation becomes the record's.
 */
PIXTUNE_MEM_API int pixtune_mem_image_set_metadata(pixtune_mem_image *image, const pixtune_mem_metadata *metadata,
                                                   pixtune_mem_error *err);

/*
 * pixtune_mem_metadata_get: the part's bytes as the record holds them: EXIF
 * as its TIFF structure (without JPEG's "Exif\0\0"), the ICC profile whole,
 * the XMP packet. Returns 1 with *bytes and *count set (valid until the
 * record changes or goes) when the record holds the part, else 0 with
 * *bytes NULL and *count 0.
 */
PIXTUNE_MEM_API int pixtune_mem_metadata_get(const pixtune_mem_metadata *metadata, int part,
                                             const unsigned char **bytes, size_t *count);

/*
 * pixtune_mem_metadata_set: replaces the part by a copy of count bytes, or
 * removes it (bytes NULL or count 0), checked as a decode checks what a file
 * carries:
 *   EXIF: a TIFF structure, with or without the "Exif\0\0" that JPEG puts
 *     before it (Pillow keeps it in info['exif']), whose first directory and
 *     Exif directory frame; its thumbnail link is cut.
 *   ICC: a profile whose header and tag table frame, for RGB or grey pixels.
 *   XMP: a packet whose thumbnails end (they are left out).
 * A part that does not pass fails with PIXTUNE_MEM_ERR_ARGUMENT and the
 * note a decode would give, the record unchanged.
 */
PIXTUNE_MEM_API int pixtune_mem_metadata_set(pixtune_mem_metadata *metadata, int part, const void *bytes,
                                             size_t count, pixtune_mem_error *err);

/* ---- Adjusting ---------------------------------------------------------- */

/*
 * pixtune_mem_apply: checks every step (pixtune_mem_check_steps), then runs
 * them in order on the image's pixels in place: the arithmetic of the
 * exports, so an image decoded, adjusted and encoded here has the bytes the
 * tool writes. A refused step fails the call before any pixel changes.
 */
PIXTUNE_MEM_API int pixtune_mem_apply(pixtune_mem_image *image, const pixtune_mem_step *steps, size_t count,
                                      pixtune_mem_error *err);

/*
 * pixtune_mem_apply_pixels: pixtune_mem_apply on a plain buffer of
 * width x height pixels of channels bytes each, rows from the top, no
 * padding: 4 for R, G, B, A; 3 for R, G, B, which come out exactly as the
 * same pixels with alpha 255 would. Sizes as for pixtune_mem_image_new.
 */
PIXTUNE_MEM_API int pixtune_mem_apply_pixels(unsigned char *pixels, int32_t width, int32_t height, int channels,
                                             const pixtune_mem_step *steps, size_t count, pixtune_mem_error *err);

/* ---- Encoding ----------------------------------------------------------- */

/*
 * The quality that keeps an input's own (the tool's --quality keep): a JPEG
 * is written at the quality pixtune_mem_image_quality gives, with a note
 * ("quality: the input's quantisation tables match no quality exactly;
 * written at Q, the nearest (an estimate)") when it is not an exact match;
 * an image with none is written at 92 with the note "quality: no JPEG
 * quality to keep (the input is not a JPEG); written at 92" (also for an
 * image made in memory; for a JPEG whose tables do not frame "(the input's
 * quantisation tables cannot be read)").
 * A PNG or BMP output has no quality and gets no note.
 */
#define PIXTUNE_MEM_QUALITY_KEEP (-1)

/*
 * pixtune_mem_encode_options: how an image is written.
 *
 * format: PIXTUNE_MEM_JPEG, _PNG or _BMP; 0 for the image's own (and for
 *   pixtune_mem_write_file the one the path's extension names first).
 * quality: the JPEG quality, 1..100; 0 for 92, the exports' own;
 *   PIXTUNE_MEM_QUALITY_KEEP for the image's own.
 * compact: nonzero for the same pixels in fewer bytes (the tool's --compact).
 * strip: nonzero to write no metadata (the tool's --strip): the exports'
 *   bytes.
 * note, note_context: where notes go (NULL: nowhere).
 */
typedef struct pixtune_mem_encode_options {
    int format;
    int quality;
    int compact;
    int strip;
    pixtune_mem_note_fn note;
    void *note_context;
} pixtune_mem_encode_options;

/* The defaults: the image's own format at quality 92 with its metadata. */
#define PIXTUNE_MEM_ENCODE_OPTIONS_INIT {0, 0, 0, 0, NULL, NULL}

/*
 * Where an encode's bytes go: count bytes at bytes, in order; return
 * nonzero when they were taken, 0 to fail the encode (no more are handed
 * over).
 */
typedef int (*pixtune_mem_write_fn)(void *context, const void *bytes, size_t count);

/*
 * pixtune_mem_encode: encodes the image and hands its bytes to write.
 *
 * options: NULL for PIXTUNE_MEM_ENCODE_OPTIONS_INIT.
 * An image with no format of its own needs one in the options
 * (PIXTUNE_MEM_ERR_ARGUMENT, "encode: no output format"). A JPEG wider or
 * higher than 65535 pixels, a failed write, fails with
 * PIXTUNE_MEM_ERR_WRITE, "encode: cannot write".
 */
PIXTUNE_MEM_API int pixtune_mem_encode(const pixtune_mem_image *image, const pixtune_mem_encode_options *options,
                                       pixtune_mem_write_fn write, void *context, pixtune_mem_error *err);

/*
 * pixtune_mem_encode_to_buffer: pixtune_mem_encode into a new block: 1 and
 * the bytes in *bytes (free with pixtune_mem_free) and their number in
 * *count, or 0 with *bytes NULL and *count 0. Memory running out fails with
 * PIXTUNE_MEM_ERR_MEMORY, "encode: out of memory".
 */
PIXTUNE_MEM_API int pixtune_mem_encode_to_buffer(const pixtune_mem_image *image,
                                                 const pixtune_mem_encode_options *options, unsigned char **bytes,
                                                 size_t *count, pixtune_mem_error *err);

/*
 * pixtune_mem_write_file: encodes the image into the file at path, replaced
 * as pixtune.h's exports replace an output (links followed, a regular file
 * replaced only once the new bytes are complete). The format is the
 * options', else the one the path's extension names, else the image's.
 * Fails with PIXTUNE_MEM_ERR_WRITE, "write: cannot write PATH".
 */
PIXTUNE_MEM_API int pixtune_mem_write_file(const pixtune_mem_image *image, const char *path,
                                           const pixtune_mem_encode_options *options, pixtune_mem_error *err);

/*
 * pixtune_mem_format_from_path: the format the path's extension names
 * ("jpg", "jpeg", "png", "bmp", any letter case), else 0.
 */
PIXTUNE_MEM_API int pixtune_mem_format_from_path(const char *path);

/* ---- Files in one call -------------------------------------------------- */

/*
 * pixtune_mem_run_options: what the tool's options ask of a file.
 * strip, auto_orient, quality (0: 92; PIXTUNE_MEM_QUALITY_KEEP: the
 * input's own), compact: as the tool's --strip, --auto-orient, --quality
 * and --compact; note, note_context: its notes.
 */
typedef struct pixtune_mem_run_options {
    int strip;
    int auto_orient;
    int quality;
    int compact;
    pixtune_mem_note_fn note;
    void *note_context;
} pixtune_mem_run_options;

#define PIXTUNE_MEM_RUN_OPTIONS_INIT {0, 0, 0, 0, NULL, NULL}

/*
 * pixtune_mem_run_file: the tool's whole sequence on one file: read
 * in_path, decode, carry its metadata (unless strip), run the steps, write
 * out_path in the format its extension names, else the input's, replacing
 * it safely; with the tool's messages, notes and memory.
 *
 * name: the first word of every message. One step whose name is its
 * adjustment's own (either of its names), or name NULL, runs as its export
 * runs it: the paths,
 * curves' checks before reading, then the read, the other checks after the
 * decode ("brightness: cannot read in.png" before "brightness: value 101
 * out of range -100..+100"). Any other name ("chain", as the tool's) runs
 * the steps as a chain: the paths, then every step checked before the input
 * is read, then the one decode and the one encode ("chain: cannot decode
 * a.png (corrupt PNG)").
 * Steps are bound first: an unknown name fails with "NAME: step N: unknown
 * adjustment 'X'" (PIXTUNE_MEM_ERR_ARGUMENT), a quality outside 1..100
 * (other than 0 and PIXTUNE_MEM_QUALITY_KEEP) with
 * "NAME: quality Q out of range 1..100".
 * options: NULL for PIXTUNE_MEM_RUN_OPTIONS_INIT.
 */
PIXTUNE_MEM_API int pixtune_mem_run_file(const char *name, const char *in_path, const char *out_path,
                                         const pixtune_mem_step *steps, size_t count,
                                         const pixtune_mem_run_options *options, pixtune_mem_error *err);

#ifdef __cplusplus
}
#endif

#endif /* PIXTUNE_MEM_H */
