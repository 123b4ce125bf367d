import type { LinkComponent } from '../link';
import styles from './BrandMark.module.css';

export function BrandMark({ link: Link }: { link: LinkComponent }) {
  return (
    <Link to="/" className={styles.link} aria-label="Tessary home">
      <img src="/brand-mark.png" width={36} height={36} alt="" draggable={false} />
    </Link>
  );
}
