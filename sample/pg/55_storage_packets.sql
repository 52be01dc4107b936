-- Packets of transactions sent to other sites: written by the store after a
-- save, delete or cancel, one row per target site (no schema prefix).
create table if not exists sendpkts (pktdate varchar(40), tosite integer, transid varchar(40),
  username varchar(40), action varchar(4), totransid varchar(40), recordid numeric(16),
  pktid varchar(40), status varchar(10));
