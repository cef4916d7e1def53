/*
 * Encodes an RGBA image, 8 bits per channel, as a PNG file through libpng. Errors inside libpng
 * jump back into write_png, which frees the encoder, closes the file and returns the message as a
 * failed Status.
 */
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/app/facilities/window_capture.hpp"

namespace vs::app::capture {

namespace {

struct PngError {
  std::string message;
};

// libpng requires that this does not return; the message is stored first because the jump carries
// only a number.
void on_png_error(png_structp png, png_const_charp message) {
  auto* err = static_cast<PngError*>(png_get_error_ptr(png));
  err->message = message != nullptr ? message : "PNG encoding failed";
  std::longjmp(png_jmpbuf(png), 1);
}

void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

Status write_png(const std::filesystem::path& path, const Image& image) {
  // The buffer must hold exactly width * height * 4 bytes, rows packed from the top: 2 x 3 pixels
  // need 24, and row 2 starts at 16.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return fail("the image to encode is empty or malformed");
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return fail(std::strerror(errno));

  PngError err;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, on_png_error, on_png_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return fail("out of memory while encoding PNG");
  }
  // png and info are set before this point and not reassigned during encoding, so their values
  // still hold after a jump.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return fail(err.message);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, image.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may fail only now, for instance on a full disk. errno is saved because fclose
  // can overwrite it.
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    int e = errno;
    std::fclose(file);
    return fail(std::strerror(e));
  }
  if (std::fclose(file) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace vs::app::capture
