import pageStyles from '../page.module.css';

export function SettingsPage() {
  return (
    <div className={pageStyles.page}>
      <h1 className={pageStyles.heading}>Settings</h1>
    </div>
  );
}
