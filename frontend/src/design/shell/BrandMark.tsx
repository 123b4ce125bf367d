import { Link } from 'react-router';
import styles from './BrandMark.module.css';

export function BrandMark() {
  return (
    <Link to="/" className={styles.link} aria-label="Tessary home">
      <img src="/brand-mark.png" width={36} height={36} alt="" draggable={false} />
    </Link>
  );
}
