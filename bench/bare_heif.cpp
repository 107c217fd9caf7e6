#include "bare_heif.h"

#include <libheif/heif.h>

namespace celorama_bench {

size_t decodeHeifBare(const std::string& path)
{
    heif_context* context = heif_context_alloc();
    if (!context)
        return 0;
    size_t bytes = 0;
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        heif_image* image = nullptr;
        if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                              nullptr)
                .code == heif_error_Ok) {
            int stride = 0;
            if (heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride))
                bytes = static_cast<size_t>(stride) * heif_image_get_primary_height(image);
            heif_image_release(image);
        }
        heif_image_handle_release(handle);
    }
    heif_context_free(context);
    return bytes;
}

}  // namespace celorama_bench
