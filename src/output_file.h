// SPDX-License-Identifier: MIT
// The safe replacement of an output file: where its bytes go and how what
// was there gives way to them.
#pragma once

#include "image.h"
#include "image_file.h"

namespace pixtune::detail {

// How a regular file is replaced: by an unnamed file (O_TMPFILE) named only
// once complete where the file system allows it, else by a named
// ".pixtune-*.tmp". The tests choose "named" to reach the second way on a
// file system that has the first.
enum class temp_file { unnamed_first, named };

// What fills an output: writes every byte into the open descriptor, leaving
// it open; true only when all were written.
struct output_writer {
    bool (*write)(int fd, const void* context);
    const void* context;
};

// Writes out_path with the writer; nonzero on success. Links are followed
// to the final name. A regular file there (or a new one) is replaced only
// once the new bytes are complete; a device is written in place; a FIFO only
// when it has a reader. A directory that takes no new files but holds a
// writable file is the one case written in place.
//
// A replaced file is a new file under the old name: it takes the old one's
// mode and, where the caller may, its owner and group, but not its extended
// attributes or ACLs, and a hard link to the old file keeps the old bytes
// (the name is detached from the other links, which written in place it
// would not be).
int replace_output(const char* out_path, const output_writer& writer, temp_file kind);

// encode_image, replacing the file in the way chosen.
int encode_image(const char* out_path, const rgba_image& image, image_format format, temp_file kind,
                 const encode_extras* extras = nullptr);

}  // namespace pixtune::detail
