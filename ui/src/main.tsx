import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppView } from './AppView';
import { applyTheme } from './theme';
import './styles.css';

// The stored theme first, so the very first frame has the right colours.
applyTheme();

// The shell leaves dropped files to the page; without this a dropped file would replace it.
const cancel = (event: DragEvent) => event.preventDefault();
window.addEventListener('dragover', cancel);
window.addEventListener('drop', cancel);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppView />
  </StrictMode>,
);
