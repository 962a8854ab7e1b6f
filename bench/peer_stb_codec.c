/* SPDX-License-Identifier: MIT */
/* stb_image and stb_image_write from the distribution's headers (libstb-dev),
   compiled here with their default settings for pixtune_peer_stb alone, at
   the optimisation the library gives its own stb unit. */
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
