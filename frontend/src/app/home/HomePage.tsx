import pageStyles from '../page.module.css';

export function HomePage() {
  return (
    <div className={pageStyles.page}>
      <h1 className={pageStyles.heading}>Products</h1>
    </div>
  );
}
