-- Business rows of the view engine's sample views (PostgreSQL): 120 sales
-- rows over two regions and six cities, two keyed tables for the merge of
-- report SQLs, the pivot example and a small voucher ledger.
create table eng_sales (
  engid integer primary key, region varchar(20), city varchar(20), qty numeric(14,2),
  amount numeric(14,2), saledate date);
insert into eng_sales (engid, region, city, qty, amount, saledate)
  select g, case when g <= 60 then 'North' else 'South' end, 'C' || ((g - 1) / 20 + 1), 1, g,
         date '2026-01-01' + g
  from generate_series(1, 120) g;

create table eng_a (k integer primary key, va numeric(14,2));
insert into eng_a (k, va) values (1, 10), (2, 20), (4, 40), (9, 90), (10, 100);
create table eng_b (k integer primary key, vb numeric(14,2));
insert into eng_b (k, vb) values (2, 2), (3, 3), (9, 9), (10, 1);

create table eng_pivotsrc (ord integer primary key, region varchar(10), month varchar(10),
  qty numeric(14,2), amount numeric(14,2));
insert into eng_pivotsrc values (1, 'N', 'Jan', 10, 100), (2, 'N', 'Feb', 5, 50), (3, 'S', 'Jan', 1, 10);

create table master (masterid numeric(16) primary key, mname varchar(100));
create table trans1 (trans1id numeric(16) primary key, narration varchar(500));
create table trans2 (trans2id numeric(16) primary key, trans1id numeric(16), mid numeric(16),
  dbamount numeric(14,2), cramount numeric(14,2), dbcr varchar(2));
insert into master values (1, 'Cash'), (2, 'Sales'), (3, 'O''Brien Traders');
insert into trans1 values (100, 'Goods sold'), (101, 'No other lines');
insert into trans2 values (1, 100, 1, 500, 0, 'DB'), (2, 100, 2, 0, 400, 'cr'), (3, 100, 3, 0, 100, 'cr'),
  (4, 101, 1, 5, 0, 'db');
