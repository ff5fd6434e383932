// The drawing side of the kit's icons: each icon's plain outlines joined into one path. Pure,
// so that the kit's tests import it in the browser too, away from the build step's file reads.

const GEOMETRY = {
  path: ['d'],
  circle: ['cx', 'cy', 'r'],
  ellipse: ['cx', 'cy', 'rx', 'ry'],
  rect: ['x', 'y', 'width', 'height', 'rx', 'ry'],
  line: ['x1', 'y1', 'x2', 'y2'],
  polyline: ['points'],
  polygon: ['points'],
};

const NUMBER = '[-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?';
const LEADING_MOVE = new RegExp(`^\\s*([Mm])\\s*(${NUMBER})[\\s,]*(${NUMBER})[\\s,]*`);

/**
 * Path data whose first move is absolute. At the start of a path a relative move means the
 * same point, but after another subpath it would start from that one's end; the pairs that
 * follow a move are lines, relative after a relative move.
 */
function absoluteStart(d, icon) {
  const move = LEADING_MOVE.exec(d);
  if (!move) throw new Error(`icon ${icon}: a path must start with a move`);
  const rest = d.slice(move[0].length);
  const implicit = /^[-+.\d]/.test(rest);
  return `M${move[2]} ${move[3]}${implicit ? (move[1] === 'm' ? 'l' : 'L') : ''}${rest}`;
}

/** A shape as path data, or null when it carries more than its geometry (its own fill). */
function outline(tag, attrs, icon) {
  const keys = GEOMETRY[tag];
  if (!keys || Object.keys(attrs).some((k) => !keys.includes(k))) return null;
  const n = (k, fallback = 0) => (attrs[k] === undefined ? fallback : Number(attrs[k]));
  const ellipse = (cx, cy, rx, ry) => `M${cx - rx} ${cy}a${rx} ${ry} 0 1 0 ${2 * rx} 0a${rx} ${ry} 0 1 0 ${-2 * rx} 0z`;
  switch (tag) {
    case 'path':
      return absoluteStart(attrs.d, icon);
    case 'circle':
      return ellipse(n('cx'), n('cy'), n('r'), n('r'));
    case 'ellipse':
      return ellipse(n('cx'), n('cy'), n('rx'), n('ry'));
    case 'line':
      return `M${n('x1')} ${n('y1')}L${n('x2')} ${n('y2')}`;
    case 'polyline':
    case 'polygon': {
      const points = attrs.points.trim().split(/[\s,]+/).map(Number);
      let d = `M${points[0]} ${points[1]}`;
      for (let i = 2; i + 1 < points.length; i += 2) d += `L${points[i]} ${points[i + 1]}`;
      return tag === 'polygon' ? `${d}z` : d;
    }
    case 'rect': {
      const [x, y, w, h] = [n('x'), n('y'), n('width'), n('height')];
      const rx = Math.min(w / 2, attrs.rx !== undefined ? n('rx') : n('ry'));
      const ry = Math.min(h / 2, attrs.ry !== undefined ? n('ry') : rx);
      if (rx <= 0 || ry <= 0) return `M${x} ${y}h${w}v${h}h${-w}z`;
      const arc = (dx, dy) => `a${rx} ${ry} 0 0 1 ${dx} ${dy}`;
      return (
        `M${x + rx} ${y}h${w - 2 * rx}${arc(rx, ry)}v${h - 2 * ry}${arc(-rx, ry)}` +
        `h${2 * rx - w}${arc(-rx, -ry)}v${2 * ry - h}${arc(rx, -ry)}z`
      );
    }
  }
  return null;
}

/**
 * Every plain outline of an icon joined into one path: the same strokes with a fraction of
 * the nodes, which is what a page pays for each icon it draws. Shapes with their own
 * attributes (a filled dot) stay as they are, after the path.
 */
export function mergeOutlines(shapes, icon = '') {
  const outlines = [];
  const rest = [];
  for (const [tag, attrs] of shapes) {
    const d = outline(tag, attrs, icon);
    if (d === null) rest.push([tag, attrs]);
    else outlines.push(d);
  }
  return outlines.length > 0 ? [['path', { d: outlines.join('') }], ...rest] : rest;
}
