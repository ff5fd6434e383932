import { createRoot } from 'react-dom/client';
import { useState } from 'react';

function App() {
  const [n] = useState(0);
  return <div data-n={n}>korvel</div>;
}

const root = document.getElementById('root');
if (!root) throw new Error('missing #root element in index.html');
createRoot(root).render(<App />);
void import('./preview/fixture').then((m) => m.fixtureCall('x', {}));
