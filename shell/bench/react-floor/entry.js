// The React floor of the settings window's first opening: React and its DOM renderer, and
// nothing of korvel's, mount a recorded element tree into #root at once. The tree is the
// settings window's own, recorded with React's prop names, so the page builds the same
// elements korvel's panel does without any of its components, state or commands.
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';

const build = (node) =>
  typeof node === 'string' ? node : createElement(node[0], node[1], ...node[2].map(build));

const tree = JSON.parse(document.getElementById('floor-tree').textContent);
const root = createRoot(document.getElementById('root'));
flushSync(() => root.render(tree.map(build)));
