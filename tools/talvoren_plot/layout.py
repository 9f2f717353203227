"""Figures laid out in inches: rows of panels one under another, each with
the room its titles need above it and its labels and footnotes below, so
that a figure grows with what it writes instead of cutting it off at its
edge; text wrapped to the width of its panel; footnotes under a panel's
label; and the caches named above a panel, at their lines, where no curve
lies. matplotlib is imported by the caller (draw, latency)."""

POINTS_PER_INCH = 72.0
LINE_SPACING = 1.2  # matplotlib's, of the font size
PHRASE_END = ", "  # where a long title breaks first
FOOTNOTE_POINTS = 7
FOOTNOTE_LINE_POINTS = 9
FOOTNOTE_GAP_POINTS = 3
# The caches' names over a panel: two lines (the cache, its effective
# size) this size, this far above the frame.
CACHE_NAME_POINTS = 8
CACHE_NAME_GAP_POINTS = 2
CACHE_NAMES_POINTS = 2 * LINE_SPACING * CACHE_NAME_POINTS + \
    CACHE_NAME_GAP_POINTS
# A name this close to a panel's side (a share of its width) starts or
# ends at its line instead of centring on it, so it stays over the panel.
NAME_EDGE_SHARE = 0.1


class Row:
    """A band of panels: inches above it (titles, legends), its panels'
    height, and inches below (tick labels, axis labels, footnotes)."""

    def __init__(self, above_inches, panel_inches, below_inches):
        self.above_inches = above_inches
        self.panel_inches = panel_inches
        self.below_inches = below_inches


class Layout:
    """A figure of rows of panels, its width and its columns fixed first;
    finish sets the rows' heights in inches, and the figure's height as
    their sum, before any panel is drawn."""

    def __init__(self, plt, width_inches, rows, columns, left_inches,
                 right_inches, **grid):
        self.figure = plt.figure(figsize=(width_inches, 1.0))
        self.width_inches = width_inches
        # Panels on rows 1, 3, 5, ...; between them the rooms of the rows.
        self.grid = self.figure.add_gridspec(
            2 * rows + 1, columns, left=left_inches / width_inches,
            right=1 - right_inches / width_inches, top=1.0, bottom=0.0,
            hspace=0.0, **grid)

    def slot(self, row, columns):
        return self.grid[2 * row + 1, columns]

    def slot_inches(self, row, columns):
        """The width in inches of a slot of the row."""
        box = self.slot(row, columns).get_position(self.figure)
        return box.width * self.width_inches

    def finish(self, rows):
        """Heights to the rows: the figure as tall as they are."""
        heights = [rows[0].above_inches]
        for k, row in enumerate(rows):
            heights.append(row.panel_inches)
            heights.append(row.below_inches + (
                rows[k + 1].above_inches if k + 1 < len(rows) else 0.0))
        self.grid.set_height_ratios(heights)
        self.figure.set_size_inches(self.width_inches, sum(heights))
        return self.figure


def text_points(text, points):
    """How wide a line of text this size is drawn, in points."""
    from matplotlib.font_manager import FontProperties
    from matplotlib.textpath import TextToPath
    width, _, _ = TextToPath().get_text_width_height_descent(
        text, FontProperties(size=points), ismath=False)
    return width


def wrapped(text, width_inches, points):
    """Each line of the text wrapped to the width, as one text: broken
    after a comma where it can be, so that a phrase ('core clock 3661
    MHz') stays whole, else between words."""
    room = width_inches * POINTS_PER_INCH
    return "\n".join(_fitted(line, room, points, PHRASE_END)
                     for line in text.split("\n"))


def _fitted(line, room, points, between):
    """The line as lines no wider than room, its parts (parted by between)
    joined while they fit; a part too wide alone parted between words."""
    lines = []
    for part in line.split(between):
        joined = lines[-1] + between + part if lines else part
        if lines and text_points(joined, points) <= room:
            lines[-1] = joined
            continue
        if lines:
            lines[-1] += between.rstrip()
        lines += _fitted(part, room, points, " ").split("\n") \
            if between != " " and text_points(part, points) > room \
            else [part]
    return "\n".join(lines)


def text_inches(text, points):
    """The height of a text of this size, its lines counted."""
    return (text.count("\n") + 1) * LINE_SPACING * points / POINTS_PER_INCH


def footnote_texts(lines, width_inches):
    """[(text wrapped to the width between words, colour)] of [(text,
    colour)]."""
    room = width_inches * POINTS_PER_INCH
    return [("\n".join(_fitted(line, room, FOOTNOTE_POINTS, " ")
                       for line in text.split("\n")), colour)
            for text, colour in lines]


def footnotes_inches(notes):
    """The room the footnotes (as footnote_texts gives them) take."""
    lines = sum(text.count("\n") + 1 for text, _ in notes)
    return (FOOTNOTE_GAP_POINTS + FOOTNOTE_LINE_POINTS * lines) / \
        POINTS_PER_INCH


def footnotes(ax, notes):
    """The footnotes (as footnote_texts gives them) one under another
    below the axis's label, apart from each other however many lines
    each has."""
    below = 0
    for text, colour in notes:
        ax.annotate(text, (0.5, 0), xycoords=ax.xaxis.label,
                    xytext=(0, -FOOTNOTE_GAP_POINTS - below),
                    textcoords="offset points", ha="center", va="top",
                    fontsize=FOOTNOTE_POINTS, color=colour,
                    linespacing=FOOTNOTE_LINE_POINTS /
                    (LINE_SPACING * FOOTNOTE_POINTS) * LINE_SPACING)
        below += FOOTNOTE_LINE_POINTS * (text.count("\n") + 1)


def cache_names(ax, names):
    """Each (x, text) written above the panel over x, where x lies inside
    the panel's view (its limits set): centred on its line; near a side of
    the panel, starting or ending at it, so that it stays over the panel;
    where two names side by side would meet, each turned away from the
    other, and where they still meet, named without their second line."""
    low, high = sorted(ax.get_xlim())
    shown = []
    for x, text in names:
        if not low <= x <= high:
            continue
        share = ax.transAxes.inverted().transform(
            ax.transData.transform((x, 0)))[0]
        ha = "left" if share < NAME_EDGE_SHARE else \
            "right" if share > 1 - NAME_EDGE_SHARE else "center"
        shown.append((share, ax.annotate(
            text, (x, 1.0), xycoords=("data", "axes fraction"),
            xytext=(0, CACHE_NAME_GAP_POINTS), textcoords="offset points",
            ha=ha, va="bottom", fontsize=CACHE_NAME_POINTS, color="dimgrey",
            annotation_clip=False)))
    shown = [name for _, name in sorted(shown, key=lambda s: s[0])]
    renderer = ax.figure.canvas.get_renderer()

    def meet(left, right):
        return left.get_window_extent(renderer).x1 > \
            right.get_window_extent(renderer).x0
    for left, right in zip(shown, shown[1:]):
        if meet(left, right):
            # Away from each other, but never past the panel's side.
            if left.get_horizontalalignment() != "left":
                left.set_horizontalalignment("right")
            if right.get_horizontalalignment() != "right":
                right.set_horizontalalignment("left")
        if meet(left, right):
            for name in (left, right):
                name.set_text(name.get_text().split("\n")[0])
