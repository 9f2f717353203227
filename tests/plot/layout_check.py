"""What a reader sees of a figure, checked by its geometry: every text
drawn lies inside the figure, none is cut by the panel that clips it, no two
overlap, none reaches into another panel, and no legend or note inside a
panel lies on its curves. The extents are the renderer's, of the texts the
figure draws (tick labels outside the view, clipped-out names and hidden
texts are not drawn, so not counted)."""

from unittest import mock

import numpy as np
from matplotlib.text import Text
from matplotlib.transforms import Bbox

SLACK_PX = 1.0  # extents are rounded to the pixel
# Points sampled along each segment of a curve, between its vertices: a
# legend or note that lies on a line between two markers covers data too.
SAMPLES_PER_SEGMENT = 16


def drawn_texts(figure):
    """([Placed] of every non-empty text the figure draws, each once, in
    the order drawn; the renderer)."""
    shown = []
    original = Text.draw

    def draw(self, renderer):
        original(self, renderer)
        if self.get_visible() and self.get_text().strip():
            shown.append(self)
    with mock.patch.object(Text, "draw", draw):
        figure.canvas.draw()
    renderer = figure.canvas.get_renderer()
    owners = {}
    for ax in figure.axes:
        for t in ax.findobj(Text):
            owners.setdefault(t, ax)
    return [Placed(t, owners.get(t), renderer)
            for t in dict.fromkeys(shown)], renderer


class Placed:
    """A text drawn: the box it fills on the canvas, the four corners of
    its glyphs' rectangle (turned with the text, so that two turned labels
    side by side do not count as touching), and the panel it belongs to
    (None for the figure's own)."""

    def __init__(self, text, owner, renderer):
        self.text, self.owner = text, owner
        self.box = text.get_window_extent(renderer)
        patch = text.get_bbox_patch()
        if patch is not None:
            self.box = Bbox.union([self.box,
                                   patch.get_window_extent(renderer)])
        angle = text.get_rotation()
        if angle % 180 == 0 or patch is not None:
            self.corners = corners(self.box)
            return
        text.set_rotation(0)
        flat = text.get_window_extent(renderer)
        text.set_rotation(angle)
        turn = np.radians(angle)
        half = np.array([[-1, -1], [1, -1], [1, 1], [-1, 1]]) * \
            [flat.width / 2, flat.height / 2]
        rotation = np.array([[np.cos(turn), -np.sin(turn)],
                             [np.sin(turn), np.cos(turn)]])
        middle = [(self.box.x0 + self.box.x1) / 2,
                  (self.box.y0 + self.box.y1) / 2]
        self.corners = half @ rotation.T + middle

    def name(self):
        return repr(self.text.get_text()[:60])


def corners(box):
    return np.array([[box.x0, box.y0], [box.x1, box.y0], [box.x1, box.y1],
                     [box.x0, box.y1]])


def touching(p, q):
    """Whether two convex outlines share more than SLACK_PX across every
    edge's direction (the separating axis test)."""
    for poly in (p, q):
        for a, b in zip(poly, np.roll(poly, -1, axis=0)):
            normal = np.array([a[1] - b[1], b[0] - a[0]])
            length = np.hypot(*normal)
            if length == 0:
                continue
            pa, pb = p @ (normal / length), q @ (normal / length)
            if min(pa.max(), pb.max()) - max(pa.min(), pb.min()) <= SLACK_PX:
                return False
    return True


def clip_extent(text):
    """The window box the text is clipped to, or None."""
    if not text.get_clip_on():
        return None
    boxes = [text.get_clip_box()] if text.get_clip_box() else []
    clip_path = text.get_clip_path()
    if clip_path is not None:
        path, affine = clip_path.get_transformed_path_and_affine()
        boxes.append(affine.transform_path(path).get_extents())
    if not boxes:
        return None
    return Bbox.intersection(*boxes) if len(boxes) == 2 else boxes[0]


def overlap(a, b):
    return touching(corners(a), corners(b))


def inside(box, outer):
    return (box.x0 >= outer.x0 - SLACK_PX and box.x1 <= outer.x1 + SLACK_PX
            and box.y0 >= outer.y0 - SLACK_PX
            and box.y1 <= outer.y1 + SLACK_PX)


def visible_texts(placed):
    """(the texts a reader sees, faults of texts cut by their clip): a
    text wholly outside its clip is not seen; partly outside, it is cut."""
    seen, faults = [], []
    for p in placed:
        clip = clip_extent(p.text)
        if clip is None or inside(p.box, clip):
            seen.append(p)
        elif overlap(p.box, clip):
            faults.append("%s is cut by the panel that clips it" % p.name())
            seen.append(p)
    return seen, faults


def text_faults(figure, seen):
    """Texts outside the figure, over each other, or reaching into a
    panel not their own."""
    faults = []
    frame = figure.bbox
    panels = [ax for ax in figure.axes if ax.get_visible()]
    for p in seen:
        if not inside(p.box, frame):
            faults.append("%s runs off the figure (%s in %s)"
                          % (p.name(), np.round(p.box.bounds),
                             np.round(frame.bounds)))
    # Only boxes that meet can have glyphs that meet.
    boxes = np.array([p.box.extents for p in seen]).reshape(-1, 4)
    for k, j in zip(*np.nonzero(meeting(boxes, boxes))):
        if k < j and touching(seen[k].corners, seen[j].corners):
            faults.append("%s overlaps %s" % (seen[k].name(), seen[j].name()))
    areas = np.array([ax.bbox.extents for ax in panels]).reshape(-1, 4)
    for k, j in zip(*np.nonzero(meeting(boxes, areas))):
        p, ax = seen[k], panels[j]
        if ax is not p.owner and touching(p.corners, corners(ax.bbox)):
            faults.append("%s reaches into another panel (%s)"
                          % (p.name(), ax.get_title()[:40] or ax.name))
    return faults


def meeting(a, b):
    """Which boxes of a (rows of x0, y0, x1, y1) share more than SLACK_PX
    each way with which of b."""
    wide = np.minimum(a[:, None, 2], b[None, :, 2]) - \
        np.maximum(a[:, None, 0], b[None, :, 0])
    high = np.minimum(a[:, None, 3], b[None, :, 3]) - \
        np.maximum(a[:, None, 1], b[None, :, 1])
    return (wide > SLACK_PX) & (high > SLACK_PX)


def curve_points(ax):
    """Display points along the axes' curves (lines in data coordinates,
    not the cache lines drawn across the axes), markers and between."""
    points = []
    for line in ax.lines:
        if line.get_transform() is not ax.transData:
            continue
        xy = line.get_transform().transform(np.column_stack(
            [np.asarray(line.get_xdata(), float),
             np.asarray(line.get_ydata(), float)]))
        xy = xy[np.all(np.isfinite(xy), axis=1)]
        if len(xy) == 1:
            points.append(xy)
        for a, b in zip(xy[:-1], xy[1:]):
            share = np.linspace(0, 1, SAMPLES_PER_SEGMENT)[:, None]
            points.append(a + share * (b - a))
    return np.concatenate(points) if points else np.empty((0, 2))


def covers(box, points):
    return bool(np.any((points[:, 0] > box.x0) & (points[:, 0] < box.x1) &
                       (points[:, 1] > box.y0) & (points[:, 1] < box.y1)))


def data_faults(figure, seen, renderer):
    """Notes and legends inside a 2-D panel of curves that lie on them, or
    straddle the panel's frame."""
    faults = []
    for ax in figure.axes:
        if ax.name == "3d" or ax.images:
            continue
        points = curve_points(ax)
        boxes = [(p.name(), p.box) for p in seen if p.owner is ax]
        legend = ax.get_legend()
        if legend is not None:
            boxes.append(("the legend", legend.get_window_extent(renderer)))
        for what, box in boxes:
            if not overlap(box, ax.bbox):
                continue
            if not inside(box, ax.bbox):
                faults.append("%s straddles its panel's frame" % what)
            if covers(box, points):
                faults.append("%s lies on the curves" % what)
    return faults


def layout_faults(figure):
    """Every fault of the figure's layout, one line each; [] for none."""
    placed, renderer = drawn_texts(figure)
    seen, faults = visible_texts(placed)
    return faults + text_faults(figure, seen) + \
        data_faults(figure, seen, renderer)
