import { ButtonLink } from '../../design/ButtonLink';
import { CompassIcon } from '../../design/icons';
import styles from './NotFoundPage.module.css';

export function NotFoundPage() {
  return (
    <div className={styles.page}>
      <div className={styles.badge}>
        <CompassIcon width={32} height={32} />
      </div>
      <p className={styles.code}>404</p>
      <h1 className={styles.heading}>Page not found</h1>
      <p className={styles.text}>This page doesn’t exist or has moved.</p>
      <ButtonLink to="/" variant="primary">
        Back to Home
      </ButtonLink>
    </div>
  );
}
