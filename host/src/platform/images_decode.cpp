// The decoders behind `decode_image`: libjpeg-turbo, libpng, libwebp, giflib (first frame) and libavif, plus the
// BMP reader in images_bmp.cpp. Each reads its header first and asks `admit` before it allocates anything large,
// so a hostile header that claims a huge image costs nothing.
#include <avif/avif.h>
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

// jpeglib.h needs size_t and FILE declared first.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/images.hpp"
#include "platform/images_internal.hpp"

namespace brelm {
namespace {

using image_detail::admit;
using image_detail::invalid;

const unsigned char* decode_bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// ---- JPEG ---------------------------------------------------------------------------------------------------------

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool truncated;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
void jpeg_quiet(j_common_ptr) {}
// libjpeg only warns when the data ends early and paints the rest grey; a cut-off page is damaged, not a page with
// a grey bottom. Other warnings (stray bytes before a marker) are harmless and common.
void jpeg_note(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegErrors*>(cinfo->err)->truncated = true;
}

struct JpegState {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
};

// The two steps below hold no objects with destructors: libjpeg leaves them by longjmp on any error.
bool jpeg_begin(JpegState& st, std::string_view bytes) {
  st.cinfo.err = jpeg_std_error(&st.errors.mgr);
  st.errors.mgr.error_exit = jpeg_fail;
  st.errors.mgr.output_message = jpeg_quiet;
  st.errors.mgr.emit_message = jpeg_note;
  if (setjmp(st.errors.jump)) return false;
  jpeg_create_decompress(&st.cinfo);
  jpeg_mem_src(&st.cinfo, decode_bytes(bytes), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&st.cinfo, TRUE) != JPEG_HEADER_OK) return false;
  bool cmyk = st.cinfo.jpeg_color_space == JCS_CMYK || st.cinfo.jpeg_color_space == JCS_YCCK;
  st.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGB;
  return true;
}

bool jpeg_read_pixels(JpegState& st, std::uint8_t* out, std::size_t row_bytes) {
  if (setjmp(st.errors.jump)) return false;
  jpeg_start_decompress(&st.cinfo);
  while (st.cinfo.output_scanline < st.cinfo.output_height) {
    JSAMPROW row = out + st.cinfo.output_scanline * row_bytes;
    jpeg_read_scanlines(&st.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&st.cinfo);
  return true;
}

// Rows `from`..`to` of the image into `out`, by a decoder of their own, so that two parts of one image can decode at
// once. Skipping the rows above still entropy-decodes them (about 60% of their cost) and leaves the decoder where a
// full decode would be, so the rows come out the same. The part that reaches the bottom also reads to the end.
bool jpeg_read_rows(JpegState& st, std::uint8_t* out, std::size_t row_bytes, JDIMENSION from, JDIMENSION to) {
  if (setjmp(st.errors.jump)) return false;
  jpeg_start_decompress(&st.cinfo);
  if (st.cinfo.output_height < to) return false;
  if (from > 0 && jpeg_skip_scanlines(&st.cinfo, from) != from) return false;
  while (st.cinfo.output_scanline < to) {
    JSAMPROW row = out + st.cinfo.output_scanline * row_bytes;
    jpeg_read_scanlines(&st.cinfo, &row, 1);
  }
  if (to == st.cinfo.output_height) jpeg_finish_decompress(&st.cinfo);
  return true;
}

// Multi-scan files keep every DCT coefficient of the image until the last scan: 128 bytes per 8x8 block and
// component, more than the pixels themselves.
std::uint64_t jpeg_coefficient_bytes(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode && !jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo))) return 0;
  int max_h = 1, max_v = 1;
  for (int i = 0; i < cinfo.num_components; ++i) {
    max_h = std::max(max_h, cinfo.comp_info[i].h_samp_factor);
    max_v = std::max(max_v, cinfo.comp_info[i].v_samp_factor);
  }
  std::uint64_t total = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    std::uint64_t w = (std::uint64_t{cinfo.image_width} * cinfo.comp_info[i].h_samp_factor + 8 * max_h - 1) / (8 * max_h);
    std::uint64_t h = (std::uint64_t{cinfo.image_height} * cinfo.comp_info[i].v_samp_factor + 8 * max_v - 1) / (8 * max_v);
    total += w * h * 128;
  }
  return total;
}

// Adobe writes CMYK JPEGs inverted (0 = full ink), which is what nearly every CMYK page is.
void cmyk_to_rgb(std::vector<std::uint8_t>& cmyk, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    unsigned k = cmyk[i * 4 + 3];
    cmyk[i * 3] = static_cast<std::uint8_t>(cmyk[i * 4] * k / 255);
    cmyk[i * 3 + 1] = static_cast<std::uint8_t>(cmyk[i * 4 + 1] * k / 255);
    cmyk[i * 3 + 2] = static_cast<std::uint8_t>(cmyk[i * 4 + 2] * k / 255);
  }
  cmyk.resize(count * 3);
}

// Pages shorter than this decode on one thread: the second decoder's start would eat the gain.
constexpr std::uint32_t JPEG_SPLIT_MIN_ROWS = 512;

// A single-scan RGB image decoded as two parts on two threads: the top 70% here, the rest on a thread whose decoder
// first skips the top (skipping costs some 60% of decoding, so the split evens the two out). None when the thread
// cannot be had; otherwise whether both parts decoded cleanly.
std::optional<bool> decode_jpeg_in_two(JpegState& upper, std::string_view bytes, Image& image, long memory_each) {
  const std::size_t row_bytes = image.row_bytes();
  const JDIMENSION split = static_cast<JDIMENSION>(std::uint64_t{image.height} * 7 / 10);
  JpegState lower{};
  bool lower_ok = false;
  std::thread worker;
  try {
    worker = std::thread([&] {
      lower_ok = jpeg_begin(lower, bytes);
      if (lower_ok) {
        lower.cinfo.mem->max_memory_to_use = memory_each;
        lower_ok = jpeg_read_rows(lower, image.pixels.data(), row_bytes, split, image.height) &&
                   !lower.errors.truncated && lower.cinfo.output_width == image.width;
      }
      jpeg_destroy_decompress(&lower.cinfo);
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  const bool upper_ok = jpeg_read_rows(upper, image.pixels.data(), row_bytes, 0, split) && !upper.errors.truncated;
  worker.join();
  return upper_ok && lower_ok;
}

LibraryResult<Image> decode_jpeg(std::string_view bytes, const DecodeLimits& limits, unsigned threads) {
  JpegState st{};
  struct Destroy {
    JpegState& st;
    ~Destroy() { jpeg_destroy_decompress(&st.cinfo); }
  };
  if (!jpeg_begin(st, bytes)) {
    jpeg_destroy_decompress(&st.cinfo);
    return invalid();
  }
  Destroy destroy{st};
  bool cmyk = st.cinfo.out_color_space == JCS_CMYK;
  Image image{st.cinfo.image_width, st.cinfo.image_height, 3, {}};
  std::uint64_t out_bytes = std::uint64_t{image.width} * image.height * (cmyk ? 4 : 3);
  std::uint64_t extra = jpeg_coefficient_bytes(st.cinfo);
  if (auto refused = admit(limits, image.width, image.height, out_bytes + extra)) return *refused;
  // The library's own whole-image arrays are held to what the gate left over; beyond it libjpeg stops with an
  // error because this build has no backing store.
  st.cinfo.mem->max_memory_to_use = static_cast<long>(std::max<std::uint64_t>(limits.max_bytes - out_bytes, 1));
  image.pixels.resize(out_bytes);
  // Progressive and multi-scan files hold the whole image before the first row comes out, so only single-scan
  // files gain from a second decoder.
  if (threads > 1 && !cmyk && extra == 0 && image.height >= JPEG_SPLIT_MIN_ROWS) {
    const long memory_each = std::max<long>(st.cinfo.mem->max_memory_to_use / 2, 1);
    st.cinfo.mem->max_memory_to_use = memory_each;
    if (auto both = decode_jpeg_in_two(st, bytes, image, memory_each)) {
      if (*both && st.cinfo.output_width == image.width && st.cinfo.output_height == image.height) return image;
      // A part failed. Whether the file is damaged is for the plain decode to tell, so a split never changes the
      // answer; its pixels go first.
      image = Image{};
      return decode_jpeg(bytes, limits, 1);
    }
    // No thread to be had: the decoder has not started, so it decodes the whole image below.
  }
  if (!jpeg_read_pixels(st, image.pixels.data(), std::size_t{image.width} * (cmyk ? 4 : 3))) return invalid();
  if (st.errors.truncated) return invalid();
  if (st.cinfo.output_width != image.width || st.cinfo.output_height != image.height) return invalid();
  if (cmyk) cmyk_to_rgb(image.pixels, std::size_t{image.width} * image.height);
  return image;
}

// ---- PNG ----------------------------------------------------------------------------------------------------------

LibraryResult<Image> decode_png(std::string_view bytes, const DecodeLimits& limits) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    png_image_free(&png);
    return invalid();
  }
  Image image{png.width, png.height, (png.format & PNG_FORMAT_FLAG_ALPHA) ? 4u : 3u, {}};
  std::uint64_t out_bytes = std::uint64_t{image.width} * image.height * image.channels;
  if (auto refused = admit(limits, image.width, image.height, out_bytes)) {
    png_image_free(&png);
    return *refused;
  }
  png.format = image.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  image.pixels.resize(out_bytes);
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), static_cast<png_int_32>(image.row_bytes()), nullptr)) {
    png_image_free(&png);
    return invalid();
  }
  return image;
}

// ---- WebP ---------------------------------------------------------------------------------------------------------

LibraryResult<Image> decode_webp(std::string_view bytes, const DecodeLimits& limits) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(decode_bytes(bytes), bytes.size(), &features) != VP8_STATUS_OK) return invalid();
  if (features.has_animation) return LibraryError::other(IMAGE_UNSUPPORTED);
  if (features.width <= 0 || features.height <= 0) return invalid();
  Image image{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
              features.has_alpha ? 4u : 3u, {}};
  std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  std::uint64_t out_bytes = pixels * image.channels;
  // Lossless data is decoded into a whole-image ARGB buffer of its own; lossy alpha into a plane.
  std::uint64_t extra = features.format == 1 ? (features.has_alpha ? pixels : 0) : pixels * 4;
  if (auto refused = admit(limits, image.width, image.height, out_bytes + extra)) return *refused;
  image.pixels.resize(out_bytes);
  auto* ok = image.channels == 4
                 ? WebPDecodeRGBAInto(decode_bytes(bytes), bytes.size(), image.pixels.data(), out_bytes,
                                      static_cast<int>(image.row_bytes()))
                 : WebPDecodeRGBInto(decode_bytes(bytes), bytes.size(), image.pixels.data(), out_bytes,
                                     static_cast<int>(image.row_bytes()));
  if (!ok) return invalid();
  return image;
}

// ---- GIF ----------------------------------------------------------------------------------------------------------

struct GifInput {
  std::string_view bytes;
  std::size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), in->bytes.size() - in->at);
  std::memcpy(out, in->bytes.data() + in->at, take);
  in->at += take;
  return static_cast<int>(take);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int ignored;
    if (gif) DGifCloseFile(gif, &ignored);
  }
};

// Reads the first image record and paints it on the logical screen, which starts transparent as in a browser.
// Records are read one by one: the whole-file reader would decode every frame of an animation.
LibraryResult<Image> decode_gif(std::string_view bytes, const DecodeLimits& limits) {
  GifInput input{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, gif_read, &error);
  if (!gif) return invalid();
  GifCloser closer{gif};
  if (gif->SWidth <= 0 || gif->SHeight <= 0) return invalid();
  Image image{static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight), 4, {}};
  std::uint64_t out_bytes = std::uint64_t{image.width} * image.height * 4;
  if (auto refused = admit(limits, image.width, image.height, out_bytes)) return *refused;

  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return invalid();
    if (type == TERMINATE_RECORD_TYPE) return invalid();  // no image at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return invalid();
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return invalid();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return invalid();
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) return invalid();
    auto frame_w = static_cast<std::uint32_t>(desc.Width);
    auto frame_h = static_cast<std::uint32_t>(desc.Height);
    // The frame's index row is small, but a frame may claim to be far larger than the screen.
    if (auto refused = admit(limits, image.width, image.height, out_bytes + frame_w)) return *refused;
    // Rows outside the screen are decoded and dropped; a frame far larger than the screen is only a way to make the
    // LZW decoder run for minutes, so it counts as damaged.
    if (std::uint64_t{frame_w} * frame_h > std::uint64_t{image.width} * image.height * 4 + 65536) return invalid();
    image.pixels.assign(out_bytes, 0);
    std::vector<GifPixelType> line(frame_w);
    static const int START[4] = {0, 4, 2, 1};
    static const int STEP[4] = {8, 8, 4, 2};
    int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      int start = desc.Interlace ? START[pass] : 0;
      int step = desc.Interlace ? STEP[pass] : 1;
      for (int row = start; row < desc.Height; row += step) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return invalid();
        std::uint64_t y = std::uint64_t(desc.Top) + row;
        if (y >= image.height) continue;
        for (std::uint32_t x = 0; x < frame_w; ++x) {
          std::uint64_t sx = std::uint64_t(desc.Left) + x;
          int index = line[x];
          if (sx >= image.width || index == transparent || index >= map->ColorCount) continue;
          std::uint8_t* px = image.pixels.data() + (y * image.width + sx) * 4;
          px[0] = map->Colors[index].Red;
          px[1] = map->Colors[index].Green;
          px[2] = map->Colors[index].Blue;
          px[3] = 255;
        }
      }
    }
    return image;
  }
}

// ---- AVIF ---------------------------------------------------------------------------------------------------------

struct AvifCloser {
  avifDecoder* decoder;
  ~AvifCloser() { avifDecoderDestroy(decoder); }
};

LibraryResult<Image> decode_avif(std::string_view bytes, const DecodeLimits& limits) {
  avifDecoder* decoder = avifDecoderCreate();
  if (!decoder) return invalid();
  AvifCloser closer{decoder};
  decoder->imageSizeLimit = AVIF_DEFAULT_IMAGE_SIZE_LIMIT;  // the most libavif takes; our own gate comes below
  decoder->imageDimensionLimit = 0;
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  if (avifDecoderSetIOMemory(decoder, decode_bytes(bytes), bytes.size()) != AVIF_RESULT_OK) return invalid();
  if (avifDecoderParse(decoder) != AVIF_RESULT_OK) return invalid();
  const avifImage* header = decoder->image;
  Image image{header->width, header->height, decoder->alphaPresent ? 4u : 3u, {}};
  std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  std::uint64_t out_bytes = pixels * image.channels;
  // The decoded planes (luma, chroma by subsampling, alpha), counted twice: libavif's copy and the codec's frame.
  std::uint64_t sample = header->depth > 8 ? 2 : 1;
  std::uint64_t chroma = header->yuvFormat == AVIF_PIXEL_FORMAT_YUV444   ? 2 * pixels
                         : header->yuvFormat == AVIF_PIXEL_FORMAT_YUV422 ? pixels
                         : header->yuvFormat == AVIF_PIXEL_FORMAT_YUV420 ? pixels / 2
                                                                         : 0;
  std::uint64_t planes = (pixels + chroma + (decoder->alphaPresent ? pixels : 0)) * sample * 2;
  if (auto refused = admit(limits, image.width, image.height, out_bytes + planes)) return *refused;
  if (avifDecoderNextImage(decoder) != AVIF_RESULT_OK) return invalid();
  if (decoder->image->width != image.width || decoder->image->height != image.height) return invalid();
  image.pixels.resize(out_bytes);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, decoder->image);
  rgb.format = image.channels == 4 ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = 8;
  rgb.pixels = image.pixels.data();
  rgb.rowBytes = static_cast<std::uint32_t>(image.row_bytes());
  if (avifImageYUVToRGB(decoder->image, &rgb) != AVIF_RESULT_OK) return invalid();
  return image;
}

}  // namespace

namespace image_detail {

LibraryError invalid() { return LibraryError::other(IMAGE_INVALID); }

std::optional<LibraryError> admit(const DecodeLimits& limits, std::uint32_t width, std::uint32_t height,
                                  std::uint64_t bytes) {
  if (width == 0 || height == 0) return invalid();
  std::uint64_t pixels = std::uint64_t{width} * height;
  if (limits.max_pixels != 0 && pixels > limits.max_pixels) return LibraryError::other(IMAGE_TOO_LARGE);
  if (bytes > limits.max_bytes) return LibraryError::other(IMAGE_TOO_LARGE);
  return std::nullopt;
}

}  // namespace image_detail

LibraryResult<Image> decode_image(std::string_view bytes, ImageFormat format, const DecodeLimits& limits,
                                  unsigned threads) {
  // A gate admits only what fits in memory by our own measure; a library that still runs out reports it here
  // rather than ending the process.
  try {
    switch (format) {
      case ImageFormat::Jpeg: return decode_jpeg(bytes, limits, threads);
      case ImageFormat::Png: return decode_png(bytes, limits);
      case ImageFormat::Webp: return decode_webp(bytes, limits);
      case ImageFormat::Gif: return decode_gif(bytes, limits);
      case ImageFormat::Bmp: return image_detail::decode_bmp(bytes, limits);
      case ImageFormat::Avif: return decode_avif(bytes, limits);
    }
  } catch (const std::bad_alloc&) {
    return LibraryError::other(IMAGE_TOO_LARGE);
  }
  return invalid();
}

}  // namespace brelm
