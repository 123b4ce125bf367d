import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './design/theme.css';
import { App } from './app/App';
import { installWelcomeKeyGuard } from './lib/onboarding';

// Before anything else listens to keys: while the welcome is open it must see them first.
installWelcomeKeyGuard(window);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
