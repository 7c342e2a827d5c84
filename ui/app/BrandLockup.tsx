export interface BrandLockupProps {
  compact?: boolean;
  iconOnly?: boolean;
}

/** The brand symbol: a water drop with two ripples in a dark rounded square. */
export function BrandSymbol() {
  return (
    <svg className="brand-symbol" viewBox="0 0 72 72" role="img" aria-label="霁川标志">
      <defs>
        <linearGradient id="brindle-frame" x1="12%" x2="86%" y1="8%" y2="96%">
          <stop offset="0%" stopColor="#d5b8ff" />
          <stop offset="45%" stopColor="#9e63ff" />
          <stop offset="100%" stopColor="#5b2cff" />
        </linearGradient>
        <linearGradient id="brindle-drop" x1="30%" x2="78%" y1="18%" y2="86%">
          <stop offset="0%" stopColor="#f3e8ff" />
          <stop offset="40%" stopColor="#c086ff" />
          <stop offset="100%" stopColor="#7d39ff" />
        </linearGradient>
        <linearGradient id="brindle-ripple" x1="12%" x2="88%" y1="50%" y2="50%">
          <stop offset="0%" stopColor="#7f42ff" stopOpacity="0.15" />
          <stop offset="50%" stopColor="#dbbeff" stopOpacity="0.95" />
          <stop offset="100%" stopColor="#7f42ff" stopOpacity="0.15" />
        </linearGradient>
      </defs>
      <rect x="6" y="6" width="60" height="60" rx="20" fill="#090612" />
      <rect
        x="6.75"
        y="6.75"
        width="58.5"
        height="58.5"
        rx="19.25"
        fill="none"
        stroke="url(#brindle-frame)"
        strokeWidth="1.5"
      />
      <path
        d="M36 16C33.2 21.6 24.6 30.6 24.6 40.4a11.4 11.4 0 0 0 22.8 0C47.4 30.6 38.8 21.6 36 16Z"
        fill="url(#brindle-drop)"
      />
      <path
        d="M30.6 42.2c-.6-4.6 1.4-9.2 4.6-12.8"
        fill="none"
        stroke="#fff7ff"
        strokeWidth="2.6"
        strokeLinecap="round"
        opacity="0.82"
      />
      <path
        d="M22 55.6c8.8 3.6 19.2 3.6 28 0"
        fill="none"
        stroke="url(#brindle-ripple)"
        strokeWidth="2.7"
        strokeLinecap="round"
      />
      <path
        d="M18.5 60.2c11.2 4.4 23.8 4.4 35 0"
        fill="none"
        stroke="url(#brindle-ripple)"
        strokeWidth="2.2"
        strokeLinecap="round"
        opacity="0.9"
      />
    </svg>
  );
}

/** The brand: the symbol with the product name beside it, unless only the icon is asked for. */
export function BrandLockup({ compact = false, iconOnly = false }: BrandLockupProps) {
  return (
    <div className={compact ? "brand-lockup is-compact" : "brand-lockup"}>
      <BrandSymbol />
      {!iconOnly && (
        <div className="brand-text">
          <strong>霁川 Vediz</strong>
          <small>桌面端</small>
        </div>
      )}
    </div>
  );
}
