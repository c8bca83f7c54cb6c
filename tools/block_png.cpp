// Review renderer for the built-in blocks: draws the font as a glyph sheet, or a run of text
// cells with the font in 9-dot VGA cells and the standard 16-colour palette, to a PNG file.
//   blockpng sheet FONT OUT.png          all 256 glyphs, 16 x 16, magnified
//   blockpng cells FONT CELLS OUT.png [SCALE]   (character, attribute) cells, 80 a row
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "block_files.h"
#include "font_sheet.h"

namespace {

// Draws into one RGB image buffer and saves it through libpng. The main function loads the font,
// then either RenderSheet or RenderCells sets the pixels and passes the chosen size to WritePng.
// Pixels are packed row after row without padding, so drawing and writing must use the same width.
// The font has to be loaded before either renderer runs.
constexpr int CellWidth = 9;
constexpr int CellHeight = 16;
constexpr int Columns = 80;
constexpr int MaxRows = 160;
// Counts pixels, not bytes: 720 x 2560 = 1,843,200. The glyph sheet, 483 x 867 pixels, fits as
// well.
constexpr int ImageLimit = Columns * CellWidth * MaxRows * CellHeight;
constexpr int SheetScale = 3;
constexpr int SheetCell = 10;  // 8 pixels plus a grid line, before magnifying

// The standard VGA text palette, 0 to 15 (8-bit RGB).
constexpr uint8_t Vga[16][3] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

uint8_t font[FontBytes];
// Also serves as the read buffer for the font file before it holds text cells.
uint8_t cells[SourceLimit];
uint8_t image[ImageLimit * 3];

bool WritePng(const char* path, int width, int height) {
  FILE* file = fopen(path, "wb");
  if (!file) {
    fprintf(stderr, "blockpng: cannot create %s\n", path);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, so a failure in the calls below ends
  // here, where the structures and the file are released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    fprintf(stderr, "blockpng: writing %s failed\n", path);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, image + y * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered output, so a late write error shows up only in this result.
  return fclose(file) == 0;
}

// Does no bounds check: callers keep x below width and the image within ImageLimit.
void SetPixel(int width, int x, int y, const uint8_t* rgb) {
  memcpy(image + (y * width + x) * 3, rgb, 3);
}

bool RenderSheet(const char* out) {
  int side = 16 * SheetCell + 1;
  int width = side * SheetScale, height = (16 * (CellHeight + 2) + 1) * SheetScale;
  const uint8_t grid[3] = {60, 60, 90}, on[3] = {255, 255, 255}, off[3] = {0, 0, 0};
  // The whole sheet starts in the grid colour; the glyph boxes drawn afterwards leave the lines
  // between them uncovered.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) SetPixel(width, x, y, grid);
  }
  for (int g = 0; g < FontGlyphs; ++g) {
    // The + 1 leaves room for the outer grid line. Glyph 41h is number 65, so column 1 and row 4,
    // which puts its box at x = 11, y = 73 before magnifying.
    int ox = (g % 16) * SheetCell + 1, oy = (g / 16) * (CellHeight + 2) + 1;
    for (int r = 0; r < CellHeight; ++r) {
      // Nine columns are drawn for eight pixels; the ninth is always off and the tenth stays grid.
      for (int c = 0; c < SheetCell - 1; ++c) {
        bool lit = c < 8 && (font[g * FontRows + r] & (0x80 >> c));
        for (int sy = 0; sy < SheetScale; ++sy) {
          for (int sx = 0; sx < SheetScale; ++sx) {
            SetPixel(width, (ox + c) * SheetScale + sx, (oy + r) * SheetScale + sy, lit ? on : off);
          }
        }
      }
    }
  }
  return WritePng(out, width, height);
}

bool RenderCells(int length, int scale, const char* out) {
  // The division drops a tail shorter than one 160-byte row, so extra bytes after the last full
  // row are not drawn.
  int rows = length / (Columns * 2);
  // Magnifying multiplies both width and height, so the row limit shrinks by scale squared to fit
  // the buffer: scale 3 leaves 160 / 9 = 17 rows, scale 4 leaves 10. Rows beyond that are left
  // out.
  if (rows * scale * scale > MaxRows) rows = MaxRows / (scale * scale);
  int width = Columns * CellWidth * scale, height = rows * CellHeight * scale;
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < Columns; ++col) {
      uint8_t ch = cells[(row * Columns + col) * 2];
      uint8_t attr = cells[(row * Columns + col) * 2 + 1];
      for (int r = 0; r < CellHeight; ++r) {
        uint8_t bits = font[ch * FontRows + r];
        for (int c = 0; c < CellWidth; ++c) {
          // The ninth dot repeats the eighth for the line-drawing range C0h-DFh, as VGA does.
          bool lit = c < 8 ? (bits & (0x80 >> c)) : (ch >= 0xC0 && ch <= 0xDF && (bits & 1));
          // Attribute 1Eh takes colour 14 for lit dots and colour 1 for the rest. Bit 7 is masked
          // off, so it does not brighten the background.
          const uint8_t* rgb = Vga[lit ? attr & 15 : (attr >> 4) & 7];
          // One counter covers the magnified dot: the remainder is the x step and the quotient the
          // y step.
          for (int s = 0; s < scale * scale; ++s) {
            SetPixel(width, (col * CellWidth + c) * scale + s % scale,
                     (row * CellHeight + r) * scale + s / scale, rgb);
          }
        }
      }
    }
  }
  return WritePng(out, width, height);
}

}  // namespace

int main(int argc, char** argv) {
  bool sheet = argc == 4 && strcmp(argv[1], "sheet") == 0;
  bool text = (argc == 5 || argc == 6) && strcmp(argv[1], "cells") == 0;
  int scale = argc == 6 ? atoi(argv[5]) : 1;
  // atoi gives 0 for text that is not a number, so such a scale falls back to 1 as well.
  if (scale < 1 || scale > 4) scale = 1;
  if (!sheet && !text) {
    fprintf(stderr, "usage: blockpng sheet FONT OUT.png | blockpng cells FONT CELLS OUT.png\n");
    return 2;
  }
  GenError error;
  int length = 0;
  if (!ReadSource(argv[2], cells, &length, &error) || length != FontBytes) {
    fprintf(stderr, "blockpng: %s\n",
            length != FontBytes ? "font must be 4096 bytes" : error.message);
    return 1;
  }
  // The cells file is read into the same buffer next, so the font must be copied out first.
  memcpy(font, cells, FontBytes);
  if (sheet) return RenderSheet(argv[3]) ? 0 : 1;
  if (!ReadSource(argv[3], cells, &length, &error)) {
    fprintf(stderr, "blockpng: %s\n", error.message);
    return 1;
  }
  return RenderCells(length, scale, argv[4]) ? 0 : 1;
}
