import pageStyles from '../page.module.css';

export function ActivityPage() {
  return (
    <div className={pageStyles.page}>
      <h1 className={pageStyles.heading}>Activity</h1>
    </div>
  );
}
