import { Construction } from "lucide-react";

/** The page for P2P acquisition, which this version does not offer yet. */
export function P2pPlaceholder() {
  return (
    <section className="placeholder-panel">
      <div className="placeholder-icon">
        <Construction size={28} aria-hidden="true" />
      </div>
      <h2>获取 Vediz</h2>
      <p>当前版本暂未开放 P2P 获取 Vediz 功能。</p>
    </section>
  );
}
