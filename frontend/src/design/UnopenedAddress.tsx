import styles from './UnopenedAddress.module.css';

export interface UnopenedAddressProps {
  /** The address the launcher could not open, shown whole so it can be copied. */
  address: string;
}

export const UNOPENED_ADDRESS_TEXT =
  'Tessary could not open this link. Copy the address into your browser:';

/** An address the launcher could not open, as text to copy. */
export function UnopenedAddress({ address }: UnopenedAddressProps) {
  return (
    <div role="alert" className={styles.box}>
      <p className={styles.text}>{UNOPENED_ADDRESS_TEXT}</p>
      <input
        className={styles.address}
        data-testid="unopened-address"
        aria-label="Address to copy"
        readOnly
        spellCheck={false}
        value={address}
        onFocus={(event) => event.currentTarget.select()}
      />
    </div>
  );
}
