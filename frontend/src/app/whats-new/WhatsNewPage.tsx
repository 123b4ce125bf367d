import pageStyles from '../page.module.css';

export function WhatsNewPage() {
  return (
    <div className={pageStyles.page}>
      <h1 className={pageStyles.heading}>What's new</h1>
    </div>
  );
}
