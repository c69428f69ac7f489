// Encoders for test images; see images_fixtures.hpp.
#include "support/images_fixtures.hpp"

#include <avif/avif.h>
#include <gif_lib.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <cstring>
#include <map>
#include <stdexcept>

namespace brelm::test {

// Fills the page pixel by pixel. The block's right and bottom edges are exclusive: left 2 with
// width 3 colours columns 2, 3 and 4. A part of the block beyond the page is simply not drawn.
Image make_page(std::uint32_t width, std::uint32_t height, Rgb background, Rgb content, std::uint32_t left,
                std::uint32_t top, std::uint32_t block_width, std::uint32_t block_height, std::uint32_t channels) {
  Image image{width, height, channels, {}};
  image.pixels.resize(image.row_bytes() * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      bool inside = x >= left && x < left + block_width && y >= top && y < top + block_height;
      // Widening y first makes the whole index calculation run in size_t, not in 32 bits.
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * channels;
      const Rgb& c = inside ? content : background;
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
      if (channels == 4) p[3] = 255;
    }
  return image;
}

// Leaves the alpha byte of a four-channel image as it was. The caller must keep x and y inside the
// image, as the offset is used unchecked.
void set_pixel(Image& image, std::uint32_t x, std::uint32_t y, Rgb colour) {
  std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * image.channels;
  p[0] = colour[0], p[1] = colour[1], p[2] = colour[2];
}

// Starts with a null buffer so that TurboJPEG allocates the output itself. The pitch of 0 means
// tightly packed rows, and 4:4:4 sampling keeps colour at full resolution, so block edges do not
// bleed through chroma subsampling. Alpha is not stored, since JPEG has none.
std::string encode_jpeg(const Image& image, int quality, bool progressive) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int flags = TJFLAG_ACCURATEDCT | (progressive ? TJFLAG_PROGRESSIVE : 0);
  int rc = tjCompress2(tj, image.pixels.data(), static_cast<int>(image.width), 0, static_cast<int>(image.height),
                       image.channels == 4 ? TJPF_RGBA : TJPF_RGB, &out, &size, TJSAMP_444, quality, flags);
  tjDestroy(tj);
  if (rc != 0) throw std::runtime_error("jpeg encode failed");
  // The bytes are copied before tjFree because the buffer belongs to TurboJPEG's allocator.
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  return bytes;
}

std::string encode_png_bytes(const Image& image) {
  auto bytes = encode_png(image, PngEffort::Fast);
  if (!bytes) throw std::runtime_error("png encode failed");
  return *bytes;
}

// Picks the encoder by channel count and mode; the lossy ones run at quality 95. The simple WebP
// encoders report failure only by a size of 0, and their output has to be released with WebPFree
// once it is copied.
std::string encode_webp(const Image& image, bool lossless) {
  std::uint8_t* out = nullptr;
  int w = static_cast<int>(image.width), h = static_cast<int>(image.height), stride = static_cast<int>(image.row_bytes());
  std::size_t size = 0;
  if (image.channels == 4)
    size = lossless ? WebPEncodeLosslessRGBA(image.pixels.data(), w, h, stride, &out)
                    : WebPEncodeRGBA(image.pixels.data(), w, h, stride, 95, &out);
  else
    size = lossless ? WebPEncodeLosslessRGB(image.pixels.data(), w, h, stride, &out)
                    : WebPEncodeRGB(image.pixels.data(), w, h, stride, 95, &out);
  if (size == 0) throw std::runtime_error("webp encode failed");
  std::string bytes(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return bytes;
}

namespace {
// Output callback for giflib: UserData is the string handed to EGifOpen. It returns the full count
// because giflib takes a shorter one as a failed write.
int gif_write(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  return n;
}
}  // namespace

// Gives each distinct colour the next palette index in order of first appearance, without
// quantising: red, blue, red becomes 0, 1, 0. The palette is complete before anything is written,
// since a GIF stores it ahead of the pixels.
std::string encode_gif(const Image& image) {
  std::map<std::uint32_t, int> index;
  std::vector<GifColorType> colours;
  int transparent = -1;
  std::vector<GifPixelType> raster(std::size_t{image.width} * image.height);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint8_t* p = image.pixels.data() + i * image.channels;
    if (image.channels == 4 && p[3] == 0) {
      // All fully transparent pixels share one palette slot, made at the first of them. It is kept
      // out of the index map, so opaque black still gets a slot of its own, and it counts towards
      // the 256.
      if (transparent < 0) {
        transparent = static_cast<int>(colours.size());
        colours.push_back({0, 0, 0});
      }
      raster[i] = static_cast<GifPixelType>(transparent);
      continue;
    }
    std::uint32_t key = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    auto [it, fresh] = index.emplace(key, static_cast<int>(colours.size()));
    if (fresh) colours.push_back({p[0], p[1], p[2]});
    raster[i] = static_cast<GifPixelType>(it->second);
  }
  // Indices above 255 have already wrapped in the 8-bit raster by now, so this test must come
  // before the raster is used.
  if (colours.size() > 256) throw std::runtime_error("too many colours for gif");
  // A GIF colour table holds a power of two entries, at least 2, and giflib refuses other sizes.
  // Five colours make size go 2, 4, 8, and the last three slots are filled with black.
  int size = 2;
  while (size < static_cast<int>(colours.size())) size *= 2;
  colours.resize(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(size, colours.data());
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  // The transparency extension belongs to GIF89a, and the version has to be set before the screen
  // descriptor call, which writes the file's signature.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), 8, 0, map);
  if (transparent >= 0) {
    // The 1 sets the transparent-colour flag, the two zeros are the delay, and the last byte is
    // the palette index. The extension applies to the image that follows, so it goes before the
    // image descriptor.
    GifByteType gce[4] = {1, 0, 0, static_cast<GifByteType>(transparent)};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  }
  EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height), false, nullptr);
  for (std::uint32_t y = 0; y < image.height; ++y)
    EGifPutLine(gif, raster.data() + std::size_t{y} * image.width, static_cast<int>(image.width));
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

namespace {
void put16(std::string& s, std::uint32_t v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
void put32(std::string& s, std::uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }
}  // namespace

std::string encode_bmp(const Image& image) {
  bool alpha = image.channels == 4;
  // The qualified name reaches the host's function; this one has the same name and parameter.
  if (!alpha) return brelm::encode_bmp(image);  // the host's own 24-bit writer
  std::uint32_t bpp = alpha ? 32 : 24;
  // Rounds a row up to whole 32-bit words: width 5 at 32 bits gives (160 + 31) / 32 * 4 = 20
  // bytes.
  std::uint32_t stride = (image.width * bpp + 31) / 32 * 4;
  std::uint32_t dib = alpha ? 108 : 40;
  std::uint32_t offset = 14 + dib;
  std::string s;
  s += "BM";
  put32(s, offset + stride * image.height);
  put32(s, 0);
  put32(s, offset);
  put32(s, dib);
  put32(s, image.width);
  put32(s, image.height);  // positive: bottom-up
  put16(s, 1);
  put16(s, bpp);
  // 3 is BI_BITFIELDS: the channel masks in the header say where each colour lies in the pixel.
  put32(s, alpha ? 3 : 0);
  put32(s, stride * image.height);
  put32(s, 2835), put32(s, 2835), put32(s, 0), put32(s, 0);
  if (alpha) {
    // Masks for red, green, blue and alpha, read on a little-endian 32-bit pixel. They match the
    // byte order blue, green, red, alpha written below, and have to change together with it.
    put32(s, 0x00FF0000), put32(s, 0x0000FF00), put32(s, 0x000000FF), put32(s, 0xFF000000);
    put32(s, 0x73524742);  // "sRGB"
    // These 48 bytes complete the header: 40 for the basic fields, 16 for masks, 4 for the colour
    // space and 48 here make the declared 108.
    s.append(36 + 12, '\0');  // endpoints and gamma
  }
  for (std::uint32_t row = 0; row < image.height; ++row) {
    // The positive height promises the bottom row first, so with height 3 the rows are taken as 2,
    // 1, 0.
    std::uint32_t y = image.height - 1 - row;
    std::size_t start = s.size();
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * image.channels;
      s += char(p[2]), s += char(p[1]), s += char(p[0]);
      if (alpha) s += char(p[3]);
    }
    s.append(stride - (s.size() - start), '\0');
  }
  return s;
}

// Converts the pixels to 4:4:4 YUV and encodes them at quantizer 0, the finest setting, for colour
// and alpha, so what loss remains comes mainly from the colour conversion. Speed 10 is the fastest
// setting.
std::string encode_avif(const Image& image) {
  avifImage* av = avifImageCreate(image.width, image.height, 8, AVIF_PIXEL_FORMAT_YUV444);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, av);
  // The defaults take the size from the AVIF image but assume a pixel layout, so format, depth and
  // row length are set afterwards to match the source.
  rgb.format = image.channels == 4 ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = 8;
  // The cast is needed because the field is not const; the RGB to YUV conversion only reads these
  // pixels.
  rgb.pixels = const_cast<std::uint8_t*>(image.pixels.data());
  rgb.rowBytes = static_cast<std::uint32_t>(image.row_bytes());
  if (avifImageRGBToYUV(av, &rgb) != AVIF_RESULT_OK) throw std::runtime_error("avif rgb to yuv failed");
  avifEncoder* encoder = avifEncoderCreate();
  encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  encoder->speed = 10;
  encoder->minQuantizer = 0;
  encoder->maxQuantizer = 0;
  encoder->minQuantizerAlpha = 0;
  encoder->maxQuantizerAlpha = 0;
  avifRWData out = AVIF_DATA_EMPTY;
  avifResult rc = avifEncoderWrite(encoder, av, &out);
  // Both objects are released before the result is tested, so a failed write frees them too.
  avifEncoderDestroy(encoder);
  avifImageDestroy(av);
  if (rc != AVIF_RESULT_OK) throw std::runtime_error(std::string("avif encode failed: ") + avifResultToString(rc));
  std::string bytes(reinterpret_cast<char*>(out.data), out.size);
  avifRWDataFree(&out);
  return bytes;
}

// WebP is requested lossless here, while JPEG uses its default quality of 95 and so returns only
// approximate colours. GIF still throws when the image has more than 256 colours.
std::string encode_as(const Image& image, ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return encode_jpeg(image);
    case ImageFormat::Png: return encode_png_bytes(image);
    case ImageFormat::Webp: return encode_webp(image, true);
    case ImageFormat::Gif: return encode_gif(image);
    // The qualifier selects the writer above, which handles alpha, and not the host's function of
    // the same name.
    case ImageFormat::Bmp: return test::encode_bmp(image);
    case ImageFormat::Avif: return encode_avif(image);
  }
  throw std::runtime_error("unknown format");
}

}  // namespace brelm::test
