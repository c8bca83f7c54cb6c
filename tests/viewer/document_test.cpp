// The document copy into the text buffer: end marking, LastRow for full and partial rows, and
// documents too large for the buffer, which must stop at its last cell.

#include "viewer/document.h"

#include <cstring>
#include <vector>

#include "machine_fixture.h"
#include "pc/pc.h"

#ifdef VIEWER_HAVE_DATA
#include "viewer/data/blocks.h"
#include "viewer/entry.h"
#endif

namespace viewer_test {
namespace {

using DocumentCopy = Machine;
constexpr uint8_t Untouched = 0xA5;

// `cells` cells of character (i & 0xFF), attribute 1 + i % 15, then the end cell and the
// closing byte when `ended`.
std::vector<uint8_t> MakeDocument(int cells, bool ended) {
  std::vector<uint8_t> doc;
  for (int i = 0; i < cells; ++i) {
    doc.push_back(static_cast<uint8_t>(i & 0xFF));
    doc.push_back(static_cast<uint8_t>(1 + i % 15));
  }
  if (ended) doc.insert(doc.end(), {0, 0, 0});
  return doc;
}

struct CopyCase {
  const char* name;
  std::vector<uint8_t> doc;
  int16_t last_row;
  int cells;  // cells written, the end cell included
};

TEST_F(DocumentCopy, LastRowAndCellsWritten) {
  std::vector<uint8_t> zero_attribute = MakeDocument(100, false);
  zero_attribute[2 * 50 + 1] = 0;  // attribute 0 followed by a non-zero character
  zero_attribute[2 * 51] = 7;
  zero_attribute.insert(zero_attribute.end(), {0, 0, 0});
  std::vector<uint8_t> early_end = MakeDocument(30, false);
  early_end[2 * 9 + 1] = 0;  // attribute 0 followed by character 0 ends the document there
  early_end[2 * 10] = 0;
  early_end.insert(early_end.end(), {0, 0, 0});

  const CopyCase cases[] = {
      {"one cell of character 0", MakeDocument(1, true), 0, 2},
      {"24 full rows", MakeDocument(24 * 80, true), 23, 24 * 80 + 1},
      {"24 rows and one cell", MakeDocument(24 * 80 + 1, true), 24, 24 * 80 + 2},
      {"partial row", MakeDocument(125 * 80 - 40, true), 124, 125 * 80 - 39},
      {"attribute 0 then a character", zero_attribute, 1, 101},
      {"attribute 0 then character 0", early_end, 0, 10},
      {"203 rows fit", MakeDocument(203 * 80, true), 202, 203 * 80 + 1},
      {"oversized", MakeDocument(300 * 80, true), 203, pc::TextCells - 80},
      {"no end marking", MakeDocument(500, false), 6, 500},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* text = pc::TextMemory();
    std::memset(text, Untouched, 2 * pc::TextCells);
    EXPECT_EQ(viewer::CopyDocumentCells(c.doc.data(), c.doc.size()), c.last_row);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(text[i], Untouched) << "row 0 byte " << i;
    for (int i = 0; i < c.cells; ++i) {
      ASSERT_EQ(text[160 + 2 * i], c.doc[2 * i]) << "cell " << i;
      ASSERT_EQ(text[161 + 2 * i], c.doc[2 * i + 1]) << "cell " << i;
    }
    if (80 + c.cells < pc::TextCells) {
      EXPECT_EQ(text[160 + 2 * c.cells], Untouched) << "nothing after the end";
      EXPECT_EQ(text[161 + 2 * c.cells], Untouched) << "nothing after the end";
    }
  }
}

TEST_F(DocumentCopy, OversizedDocumentFillsTheBufferToItsLastCell) {
  // The copy must stop at the buffer's end, whatever the document holds.
  std::vector<uint8_t> doc = MakeDocument(pc::TextCells + 500, true);
  uint8_t* text = pc::TextMemory();
  std::memset(text, Untouched, 2 * pc::TextCells);
  uint8_t crtc[0x19];
  for (int i = 0; i < 0x19; ++i) crtc[i] = pc::CrtcRegister(static_cast<uint8_t>(i));
  viewer::CopyDocumentCells(doc.data(), doc.size());
  for (int i = 0; i < 0x19; ++i) {
    EXPECT_EQ(pc::CrtcRegister(static_cast<uint8_t>(i)), crtc[i]) << "the adapter is untouched";
  }
  const int last = pc::TextCells - 1;
  EXPECT_EQ(text[2 * last], doc[2 * (last - 80)]);
  EXPECT_EQ(text[2 * last + 1], doc[2 * (last - 80) + 1]);
}

#ifdef VIEWER_HAVE_DATA
TEST_F(DocumentCopy, BuiltInDocumentEndsAtCell10080) {
  uint8_t* text = pc::TextMemory();
  std::memset(text, Untouched, 2 * pc::TextCells);
  EXPECT_EQ(viewer::CopyDocument(), 124);
  EXPECT_EQ(viewer::LastRow, 124);
  EXPECT_EQ(std::memcmp(text + 160, Document, DocumentSize - 1), 0);
  EXPECT_EQ(text[2 * 10080], 0);
  EXPECT_EQ(text[2 * 10080 + 1], 0);
  EXPECT_EQ(text[2 * 10081], Untouched) << "the closing byte is not copied";
}
#endif

}  // namespace
}  // namespace viewer_test
