import { ChevronRight } from 'lucide-react';
import { Fragment } from 'react';
import type { LinkComponent } from '../link';
import styles from './Breadcrumb.module.css';

export interface BreadcrumbItem {
  label: string;
  to: string;
}

export interface BreadcrumbProps {
  crumbs: readonly BreadcrumbItem[];
  link: LinkComponent;
}

/** Links to each level above; the last crumb is the current page. Draws nothing without crumbs. */
export function Breadcrumb({ crumbs, link: Link }: BreadcrumbProps) {
  if (crumbs.length === 0) return null;
  return (
    <>
      <span className={styles.separator} aria-hidden="true" />
      <nav aria-label="Breadcrumb" className={styles.nav}>
        <ol className={styles.list}>
          {crumbs.map((crumb, index) => {
            const last = index === crumbs.length - 1;
            return (
              <Fragment key={crumb.to}>
                {index > 0 && (
                  <li aria-hidden="true" className={styles.chevron}>
                    <ChevronRight size={14} />
                  </li>
                )}
                <li className={styles.item}>
                  {last ? (
                    <span aria-current="page" className={styles.current}>
                      {crumb.label}
                    </span>
                  ) : (
                    <Link to={crumb.to} className={styles.link}>
                      {crumb.label}
                    </Link>
                  )}
                </li>
              </Fragment>
            );
          })}
        </ol>
      </nav>
    </>
  );
}
