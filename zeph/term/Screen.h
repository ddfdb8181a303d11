// The window model of the terminal layer: windows with their cells, frames,
// cursors and scroll regions, their stacking, and the composed screen. The
// terminal and the headless modes draw the same composed grid, so a dump
// shows exactly the cells a terminal shows.
//
// Invariants: window 0 (the screen) always exists and is the bottom of the
// stack; every other window's parent exists (removing a window removes its
// children); a window's cells cover its interior and a one-cell frame ring
// around it whether or not the frame is drawn; the scroll region always lies
// inside the interior; the stack holds every window exactly once, and a
// raised window carries its children above it in their order.
//
// Placement: each window keeps the box it was last asked for (creation, a
// move, WiPlace). Asked for, a box is fitted into its parent and shrunk
// when it is larger; when the screen or a parent changes size, every window
// is fitted again from the box it asked for, so growing back gives each its
// old place and size, and one that no longer fits keeps its size and is cut
// at the screen's edge instead of being squeezed (the windows inside it
// keep their places in it, never overlapping).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeph::term {

// One screen cell: a Unicode code point and the attribute it is shown with.
struct Cell {
  char32_t ch = U' ';
  int32_t attr = 0;
  bool operator==(Cell const& o) const { return ch == o.ch && attr == o.attr; }
};

// The code point the terminal shows for a character code (0..255) of text:
// Latin-1, with the control codes (below 32, 0x7F..0x9F) as "?".
char32_t textGlyph(unsigned char c);
// The code point the terminal shows for a code of its line-drawing set:
// the lines, joints, arrows and shades of the table in Wi.h, any other
// code as text.
char32_t lineGlyph(unsigned char c);

struct Window {
  int handle = 0;
  int parent = -1;
  int row = 0, col = 0;    // interior origin relative to the parent's interior
  int rows = 0, cols = 0;  // interior size
  int border = 0;          // 0: no frame
  std::string label;
  int32_t attr = 0;       // attribute of following output
  int32_t back = 0;       // attribute of erased cells
  int32_t frameAttr = 0;  // attribute of the frame
  int curRow = 0, curCol = 0;
  // The box last asked for (-1 centres, a size of 0 or less reaches the far
  // edge), fitted again after a resize.
  int askRow = 0, askCol = 0, askRows = 0, askCols = 0;
  bool wrap = true;
  bool cursorOn = true;
  int sTop = 0, sBottom = 0, sLeft = 0, sRight = 0;  // scroll region, inclusive
  std::vector<Cell> cells;                           // (rows + 2) x (cols + 2)

  // The cell at interior coordinates (frame: -1 and rows / cols); null
  // outside the frame ring.
  Cell* at(int r, int c);
  Cell const* at(int r, int c) const;
};

class Screen {
public:
  // A screen of rows x cols with the root window 0 covering it.
  void reset(int rows, int cols);
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // A new screen size (the terminal was resized): the root follows, and
  // every other window is fitted again from the box it asked for.
  void resize(int rows, int cols);

  // A new window on top (see Wi.h for placement); its handle.
  int create(int parent, int row, int col, int rows, int cols, int border, std::string const& label, int32_t attr);
  // Removes the window and its children; false for 0 or an unknown handle.
  bool remove(int handle);
  // Moves the window and its children to the top of the stack.
  void raise(int handle);
  // The window of a handle, or null.
  Window* find(int handle);
  // The top of the stack.
  int top() const { return stack_.back(); }
  // Absolute screen position of a window's interior origin.
  void origin(Window const& w, int& row, int& col);
  // Places w in the box asked for (kept as its asked box) inside its
  // parent, shrinking it when it is larger. A window made shorter keeps the
  // rows that end at its cursor's row when the cursor lay below the new
  // height (so a pager keeps its last lines and its prompt).
  void place(Window& w, int row, int col, int rows, int cols, bool relayout);
  // The stack, bottom to top, and the same order given back: windows gone
  // since are left out, and windows made since take the place of the first
  // window removed since (a window made again in a new size), or the top.
  std::vector<int> stackOrder() const { return stack_; }
  void restoreOrder(std::vector<int> const& order);
  // Redraws the frame and label of a window.
  void drawFrame(Window& w);
  // What the frame of w shows at frame position (r, c): a corner, a line or
  // a character of the label.
  Cell frameCell(Window const& w, int r, int c) const;

  // Output on window w.
  void put(Window& w, unsigned char c, int& bells);
  void eraseEol(Window& w);
  void erase(Window& w);
  void scroll(Window& w, int n);
  void insLines(Window& w, int row, int n);
  void delLines(Window& w, int row, int n);
  void insChar(Window& w, int n);
  void delChar(Window& w, int n);
  void setScroll(Window& w, int top, int bottom, int left, int right);

  // The composed screen (rows x cols, row-major).
  std::vector<Cell> compose();
  // The composed screen as text: rows lines of cols characters, each ended
  // by "\n".
  std::string dump();

private:
  // Fits w into its parent: from the asked box; `squeeze` shrinks a box
  // larger than the parent, else it keeps its size and is cut.
  void fit(Window& w, int row, int col, int rows, int cols, bool relayout, bool squeeze);
  // Shifts rows [top, bottom] of columns [left, right] by n (n > 0 up).
  void shiftRows(Window& w, int top, int bottom, int left, int right, int n);
  bool isDescendant(int handle, int ancestor);

  int rows_ = 24, cols_ = 80;
  int next_ = 1;
  std::vector<Window> windows_;
  std::vector<int> stack_;  // bottom to top
};

}  // namespace zeph::term
